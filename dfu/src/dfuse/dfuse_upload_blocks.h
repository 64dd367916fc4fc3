// The block loop of the DfuSe upload apart from the USB request itself:
// block numbers, request sizes, what each answer means and when it ends.
#pragma once

#include <cstdint>
#include <functional>

#include "core/context.h"

// Asks the device for the block numbered block (the UPLOAD wValue), reading
// at most size bytes into data. Result: the bytes read or a negative libusb
// error.
using DfuseUploadRequest = std::function<int(uint16_t block, uint8_t* data, uint16_t size)>;

// Uploads length bytes through request into buf (xfer_size bytes, 1..0xFFFF)
// in blocks numbered from 2, each asking for min(xfer_size, bytes left), and
// appends each answer to fd; *received counts the bytes stored. Ends after a
// short answer or with the length in. Reports progress ("Upload") to ctx.
// Result: 0; the request's error; LIBUSB_ERROR_OVERFLOW, storing nothing of
// it, for an answer longer than asked for or one that takes the total past
// INT32_MAX, and when block 0xFFFF was a full one and bytes are still due;
// LIBUSB_ERROR_IO when fd could not be written or nothing arrived.
int dfuse_upload_blocks(DFU_Context* ctx, const DfuseUploadRequest& request, uint8_t* buf, int32_t xfer_size,
                        uint32_t length, int fd, int64_t* received);
