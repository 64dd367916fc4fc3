zelm_add_fuzzer(package SOURCES package_fuzz.cpp LIBS zelm_app_package zelm_builder)
