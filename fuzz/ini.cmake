zelm_add_fuzzer(ini SOURCES ini_fuzz.cpp LIBS zelm_platform_ini)
