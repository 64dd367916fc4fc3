// Descriptor lists, string descriptors and the device descriptor's bytes.
#pragma once

#include <cstdint>

#include "core/results.h"
#include "usb/dfu_interface.h"
#include "zelm_dfu.h"

// Finds the first descriptor of desc_type in a descriptor list and copies
// min(its length, 9) bytes of it, never past the list's end, into out. Returns
// the count copied, or kDfuErrDescriptor (none found, list shorter than 2
// bytes, or a zero length byte, which logs "Invalid descriptor list").
int find_descriptor(const uint8_t* list, int list_len, uint8_t desc_type, uint8_t (&out)[9],
                    DFU_LogCallback log = nullptr);

// Reads string descriptor index in the device's first language and copies
// its UTF-16LE text (without the 2-byte header) into out, at most size
// bytes. Returns the count copied, a negative libusb error, or
// kDfuErrDescriptor for a missing or malformed descriptor.
int get_utf8_string_descriptor(libusb_device_handle* devh, uint8_t desc_index, uint8_t* out,
                               int size, DFU_LogCallback log = nullptr);

// Reads dev's device descriptor and writes its LIBUSB_DT_DEVICE_SIZE bytes to
// out as they travel on the wire (little-endian fields). Returns libusb's
// result; out is written only on success.
int read_device_descriptor_bytes(libusb_device* dev, uint8_t* out);
