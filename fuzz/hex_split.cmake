zelm_add_fuzzer(hex_split SOURCES hex_split_fuzz.cpp LIBS zelm_foundation)
