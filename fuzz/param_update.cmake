# The parameter-sector updates against usb_script_link.cpp: the camera's
# upload and download answers come from the fuzz input.
zelm_add_fuzzer(param_update SOURCES param_update_fuzz.cpp usb_script_link.cpp LIBS zelm_dfu_internal)
