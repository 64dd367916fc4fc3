// Error reporting and whole reads and writes of the firmware-file layer
// (descriptors are owned by zelm::sys::UniqueFd, system/unique_fd.h).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "system/unique_fd.h"

// Writes "<system error text>: " for the current errno to standard error.
void dfu_report_errno();

// Reads until length bytes arrived, end of file or an error (EINTR is
// retried). Returns the bytes read; *failed tells whether a read failed.
size_t dfu_read_all(int fd, uint8_t* data, size_t length, bool* failed);

// Writes all bytes (EINTR and partial writes are continued); false on failure.
bool dfu_write_all(int fd, const uint8_t* data, size_t length);
