zelm_add_fuzzer(sadr_lz4 SOURCES sadr_lz4_fuzz.cpp LIBS zelm_dfu_internal)
