# The CFU update against hid_script_link.cpp in place of hidraw.cpp: the
# device's input reports come from the fuzz input.
zelm_add_fuzzer(cfu_update SOURCES cfu_update_fuzz.cpp hid_script_link.cpp LIBS zelm_dfu_internal)
