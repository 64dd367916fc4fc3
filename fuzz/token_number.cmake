zelm_add_fuzzer(token_number SOURCES token_number_fuzz.cpp LIBS zelm_builder)
