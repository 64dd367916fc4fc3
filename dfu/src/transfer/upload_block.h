// What the upload loops do with each block that arrives.
#pragma once

#include <cstdint>

// Appends the n bytes of block to fd and adds n to *received. Returns 0;
// LIBUSB_ERROR_OVERFLOW, writing nothing, when *received would pass
// INT32_MAX; LIBUSB_ERROR_IO when fd could not be written.
int dfu_append_upload_block(int fd, const uint8_t* block, int n, int64_t* received);
