// Error reporting and whole reads of the firmware-file layer (descriptors
// are owned by zelm::sys::UniqueFd, system/unique_fd.h; whole writes are
// zelm::sys::write_all, system/file_io.h).
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "system/file_io.h"
#include "system/unique_fd.h"

// Writes "<system error text>: " for the current errno to standard error.
void dfu_report_errno();

// Reads until length bytes arrived, end of file or an error (EINTR is
// retried). Returns the bytes read; *failed tells whether a read failed.
size_t dfu_read_all(int fd, uint8_t* data, size_t length, bool* failed);
