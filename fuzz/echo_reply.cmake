zelm_add_fuzzer(echo_reply SOURCES echo_reply_fuzz.cpp LIBS zelm_services)
