zelm_add_fuzzer(log SOURCES log_fuzz.cpp LIBS zelm_dfu_internal)
