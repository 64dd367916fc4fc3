# The build tool zelm_rescat itself, its main() renamed so the harness calls it.
zelm_add_fuzzer(rescat SOURCES rescat_fuzz.cpp ${PROJECT_SOURCE_DIR}/platform/resources/rescat.cpp
                LIBS zelm_platform_resources)
target_compile_definitions(fuzz_rescat PRIVATE main=zelm_rescat_main)
