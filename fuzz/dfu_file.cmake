zelm_add_fuzzer(dfu_file SOURCES dfu_file_fuzz.cpp LIBS zelm_dfu_internal)
