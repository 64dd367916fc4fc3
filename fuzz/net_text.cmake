zelm_add_fuzzer(net_text SOURCES net_text_fuzz.cpp LIBS zelm_platform_net)
