/*
 * Reads device memory into fd through DfuSe UPLOAD requests. It checks the arguments, allocates an
 * xfer_size buffer and parses the options string. When an address is given, it parses and
 * optionally fixes the layout, checks that the address is readable unless force is set, chooses a
 * default length, sends SET_ADDRESS and returns the device to idle. dfuse_upload_blocks then runs
 * the block loop. After it, the device is returned to idle again, and with "leave" the address is
 * set again and a zero-length download is sent.
 */
#include <libusb-1.0/libusb.h>

#include <cstdio>

#include "core/dfu_malloc.h"
#include "core/log.h"
#include "core/results.h"
#include "dfuse/dfuse.h"
#include "dfuse/dfuse_upload_blocks.h"
#include "usb/dfu_requests.h"
#include "usb/quirks.h"

namespace {
constexpr const char* kName = "dfuse_do_upload";
constexpr uint32_t kDefaultLength = 0x4000;
}  // namespace

int dfuse_do_upload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, int fd, const char* dfuse_options,
                    int32_t* total) {
    DFU_LogCallback log = dfu_global_log_sink();
    if (total) *total = 0;
    if (!dif || !dif->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
    // The limit of 0xFFFF matches the 16-bit length of a control transfer.
    if (xfer_size <= 0 || xfer_size > 0xFFFF) {
        DFU_LOG_AS(log, kName, "Invalid transfer size %d", xfer_size);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    DfuBuffer buf(static_cast<uint8_t*>(dfu_malloc(static_cast<uint32_t>(xfer_size))));
    if (!buf) return LIBUSB_ERROR_NO_MEM;

    DfuseOperation op;
    op.ctx = ctx;
    // With no options string, op.options keep their defaults: no address and a length of 0.
    if (dfuse_options && dfuse_parse_options(dfuse_options, &op.options) != 0) return kDfuErrInvalid;
    uint32_t length = op.options.length;

    if (!op.options.address_given) {
        if (length == 0) {
            DFU_LOG_AS(log, kName, "Unbound upload not supported on DfuSe devices");
            length = kDefaultLength;
            std::printf("Limiting default upload to %i bytes\n", static_cast<int>(length));
        }
    } else {
        op.layout = parse_memory_layout(dif->alt_name.c_str());
        if (op.layout.empty()) {
            DFU_LOG_AS(log, kName, "Failed to parse memory layout");
            return kDfuErrInvalid;
        }
        if (dif->quirks & QUIRK_DFUSE_LAYOUT) fixup_dfuse_layout(dif, &op.layout);
        const MemSegment* seg = find_segment(op.layout, op.options.address);
        // With force set, seg may be null or unreadable and the upload still goes ahead.
        if (!op.options.force && (!seg || !(seg->memtype & DFUSE_READABLE))) {
            DFU_LOG_AS(log, kName, "Page at 0x%08x is not readable", op.options.address);
            return kDfuErrInvalid;
        }
        if (length == 0) {
            if (seg) {
                // A segment ending at 0x0800FFFF with address 0x08004000 gives 0xC000 bytes.
                // Address 0 in a segment ending at 0xFFFFFFFF gives 2^32, which wraps to 0.
                length = seg->end - op.options.address + 1;
                if (length == 0) length = UINT32_MAX;  // the segment reaches the top of the address space
                std::printf("Limiting upload to end of memory segment, %i bytes\n", static_cast<int>(length));
            } else {
                length = kDefaultLength;
                std::printf("Limiting upload to %i bytes\n", static_cast<int>(length));
            }
        }
        int r = dfuse_special_command(op, dif, op.options.address, SET_ADDRESS);
        if (r < 0) return r;
        r = dfu_abort_to_idle(dif, log);
        if (r < 0) return r;
    }

    const DfuseUploadRequest request = [&](uint16_t block, uint8_t* data, uint16_t size) {
        // 0xA1 is the USB request type for a device-to-host class request to an interface.
        return libusb_control_transfer(dif->dev_handle.get(), 0xA1, DFU_UPLOAD, block, dif->interface, data,
                                       size, DFU_REQUEST_TIMEOUT_MS);
    };
    int64_t received = 0;
    const int result = dfuse_upload_blocks(ctx, request, buf.get(), xfer_size, length, fd, &received);
    // *total is set even on failure, so it reports the bytes already written to fd.
    if (total) *total = static_cast<int32_t>(received);
    if (result < 0) return result;

    const int r = dfu_abort_to_idle(dif, log);
    if (r < 0) return r;
    if (op.options.leave) {
        if (op.options.address_given) {
            const int s = dfuse_special_command(op, dif, op.options.address, SET_ADDRESS);
            if (s < 0) return s;
        }
        // A zero-length download with no data is the request that follows the optional SET_ADDRESS
        // when leave is set.
        const int s = dfuse_dnload_chunk(dif, nullptr, 0);
        if (s < 0) return s;
    }
    return 0;
}
