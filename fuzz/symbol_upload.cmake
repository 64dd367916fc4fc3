# The symbol-file extension commands against usb_script_link.cpp: the
# camera's upload answers come from the fuzz input.
zelm_add_fuzzer(symbol_upload SOURCES symbol_upload_fuzz.cpp usb_script_link.cpp LIBS zelm_dfu_internal)
