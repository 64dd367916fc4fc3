# The library's request loops against usb_script_link.cpp's device, which
# takes the place of libusb's control transfers for the static library.
zelm_add_fuzzer(dfu_transfer SOURCES dfu_transfer_fuzz.cpp usb_script_link.cpp LIBS zelm_dfu_internal)
