// Descriptor lists, string descriptors and the device descriptor's bytes.
#pragma once

#include <cstdint>
#include <span>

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
int get_utf8_string_descriptor(libusb_device_handle* devh, uint8_t desc_index, uint8_t* out, int size,
                               DFU_LogCallback log = nullptr);

// The two answers that get_utf8_string_descriptor decodes. The LANGID
// list: its first language id, or kDfuErrDescriptor ("Broken LANGID string descriptor")
// when it is shorter than 4 bytes, its length byte is below 4 or its type
// is not 3. A string descriptor (at most 255 bytes count): copies
// min(size, length - 2) bytes of its text into out and returns the count, the
// length byte cut to the bytes received ("Patching ..."); kDfuErrDescriptor
// when it is too short or not of type 3.
int decode_langid_answer(std::span<const uint8_t> answer, DFU_LogCallback log = nullptr);
int decode_string_answer(std::span<const uint8_t> answer, uint8_t desc_index, uint8_t* out, int size,
                         DFU_LogCallback log = nullptr);

// Reads dev's device descriptor and writes its LIBUSB_DT_DEVICE_SIZE bytes to
// out as they travel on the wire (little-endian fields). Returns libusb's
// result; out is written only on success.
int read_device_descriptor_bytes(libusb_device* dev, uint8_t* out);
