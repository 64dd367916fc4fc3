// DfuSe (DFU 1.1a): commands in DNLOAD block 0, data blocks from number 2,
// element-wise download of DfuSe files with page erases, and upload.
#pragma once

#include <cstdint>
#include <optional>

#include "core/context.h"
#include "core/results.h"
#include "dfuse/dfuse_layout.h"
#include "dfuse/dfuse_options.h"
#include "file/dfu_file.h"
#include "usb/dfu_interface.h"

constexpr uint16_t DFUSE_VERSION = 0x011A;  // bcdDFUVersion / bcdDFU of DfuSe

// Special commands.
enum : int32_t {
    SET_ADDRESS = 0,
    ERASE_PAGE = 1,
    MASS_ERASE = 2,
    READ_UNPROTECT = 3,
};

// The state of one DfuSe operation: its options, the device's memory layout
// and the last page erased (so each page is erased once per operation).
struct DfuseOperation {
    DFU_Context* ctx = nullptr;  // receives the progress reports; may be null
    DfuseOptions options;
    MemLayout layout;
    std::optional<uint32_t> last_erased_page;
};

// Sends one special command and polls the device until it has carried it
// out. ERASE_PAGE needs the address's segment in op.layout to be erasable.
// Result: the last GETSTATUS result (6); negative when the command is not
// supported or not allowed (kDfuErrInvalid), a request failed (libusb error),
// the device reports an error status or an unexpected state
// (LIBUSB_ERROR_IO), or it stays
// busy past the busy budget (LIBUSB_ERROR_TIMEOUT).
int dfuse_special_command(DfuseOperation& op, DfuInterface* dif, uint32_t address, int32_t command);

// DNLOAD of one data block (wValue 2) at the address set before, then polls
// until the device is idle again. Result: the bytes sent, or negative (libusb
// error; LIBUSB_ERROR_IO for an error status or unexpected state;
// LIBUSB_ERROR_TIMEOUT).
int dfuse_dnload_chunk(DfuInterface* dif, const uint8_t* data, int32_t size);

// Writes size bytes at address in chunks of xfer_size: every page the data
// overlaps must lie in a writeable segment; erasable pages are erased first
// (once per operation), then each chunk is addressed and sent. Result: 0, or
// negative (kDfuErrInvalid for layout and short-write failures, else the failed
// command's result).
int dfuse_dnload_element(DfuseOperation& op, DfuInterface* dif, uint32_t address, int32_t size,
                         const uint8_t* data, int32_t xfer_size);

// Downloads the elements of a DfuSe file whose target matches the
// interface's alternate setting. A file with no such target is a failure.
// Result: 0 or negative (kDfuErrInvalid for a malformed file).
int dfuse_do_dfuse_dnload(DfuseOperation& op, DfuInterface* dif, int32_t xfer_size, const DfuFile* file);

// Downloads the whole payload as one element at the option address.
int dfuse_download_raw(DfuseOperation& op, DfuInterface* dif, int32_t xfer_size, const DfuFile* file);

// The DfuSe download: options (may be NULL), the memory layout from the
// interface name, the file (may be NULL: commands only), then the return to
// dfuIDLE. Result: 0 or negative.
int dfuse_do_dnload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, const DfuFile* file,
                    const char* dfuse_options);

// Uploads into fd: from the option address (limited to its segment) or,
// without one, from the device's current address; at most the option length,
// else 16384 bytes. The byte count goes to *total when given.
// Result: 0 or negative (LIBUSB_ERROR_IO when nothing arrived or fd could
// not be written; LIBUSB_ERROR_OVERFLOW for an answer longer than asked for
// or a length that the block numbers cannot reach).
int dfuse_do_upload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, int fd, const char* dfuse_options,
                    int32_t* total = nullptr);
