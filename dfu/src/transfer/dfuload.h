// The plain DFU 1.1 block transfers: upload flash into a file descriptor and
// download a firmware image, block by block.
#pragma once

#include <cstdint>

#include "core/context.h"
#include "core/results.h"
#include "file/dfu_file.h"
#include "usb/dfu_interface.h"

// Upload modes.
constexpr int32_t DFULOAD_UPLOAD_PLAIN = 0;
constexpr int32_t DFULOAD_UPLOAD_SADR = 1;  // the symbol file: blocks from 0x1000, "SADR" container

// Reads blocks of xfer_size bytes (DFU_UPLOAD) into fd until a short block
// arrives or, when expected_size is non-zero, expected_size bytes are in.
// In SADR mode the blocks are numbered from 0x1000, at least 4096 bytes are
// read, and a first block holding a "SADR" header raises that to the
// container's size. The byte count goes to *total when total is given.
// Result: 0, or negative: the libusb error of the failed UPLOAD;
// LIBUSB_ERROR_INVALID_PARAM for xfer_size <= 0 or a bad argument;
// LIBUSB_ERROR_IO when nothing arrived in plain mode, fewer bytes than
// expected arrived (plain mode with expected_size set; SADR mode: fewer than
// the container) or fd could not be written; LIBUSB_ERROR_OVERFLOW past
// 2^31 - 1 bytes. A SADR upload whose first block is empty gives 0 with a
// total of 0 (the camera holds no symbol file).
int dfuload_do_upload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, int32_t expected_size,
                      int32_t* total, int32_t mode, int fd);

// Sends the image of file (prefix included, suffix excluded) in DFU_DNLOAD
// blocks of xfer_size bytes numbered from 0, polls the status after each block,
// sends the zero-length completion block, waits through manifestation and
// resets the device when it waits for a reset. Result: the byte count of the
// last GETSTATUS answer (6) on success; negative otherwise: the libusb error of
// a failed request, LIBUSB_ERROR_INVALID_PARAM for xfer_size <= 0 or a record
// whose sizes do not fit its image, LIBUSB_ERROR_IO when the device reports an
// error status, the error state or a state that does not belong to the step,
// LIBUSB_ERROR_TIMEOUT when it stays busy or manifesting past the busy budget
// (poll_bound.h).
int dfuload_do_dnload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, const DfuFile* file);
