#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdio>

#include "core/dfu_malloc.h"
#include "core/log.h"
#include "core/results.h"
#include "dfuse/dfuse.h"
#include "transfer/dfu_progress.h"
#include "transfer/upload_block.h"
#include "usb/dfu_requests.h"
#include "usb/quirks.h"

namespace {
constexpr const char* kName = "dfuse_do_upload";
constexpr uint32_t kDefaultLength = 0x4000;
constexpr uint16_t kFirstBlock = 2;
}  // namespace

int dfuse_do_upload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, int fd, const char* dfuse_options,
                    int32_t* total) {
    DFU_LogCallback log = dfu_global_log_sink();
    if (total) *total = 0;
    if (!dif || !dif->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
    if (xfer_size <= 0 || xfer_size > 0xFFFF) {
        DFU_LOG_AS(log, kName, "Invalid transfer size %d", xfer_size);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    DfuBuffer buf(static_cast<uint8_t*>(dfu_malloc(static_cast<uint32_t>(xfer_size))));
    if (!buf) return LIBUSB_ERROR_NO_MEM;

    DfuseOperation op;
    op.ctx = ctx;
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
        if (!op.options.force && (!seg || !(seg->memtype & DFUSE_READABLE))) {
            DFU_LOG_AS(log, kName, "Page at 0x%08x is not readable", op.options.address);
            return kDfuErrInvalid;
        }
        if (length == 0) {
            if (seg) {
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

    dfu_progress(ctx, "Upload", 0, 1);
    int64_t received = 0;
    int result = 0;
    for (uint16_t block = kFirstBlock; received < length; ++block) {
        const int want = static_cast<int>(std::min<int64_t>(xfer_size, length - received));
        const int r = libusb_control_transfer(dif->dev_handle.get(), 0xA1, DFU_UPLOAD, block, dif->interface,
                                              buf.get(), static_cast<uint16_t>(want), DFU_REQUEST_TIMEOUT_MS);
        if (r < 0) {
            DFU_LOG_AS(log, "dfuse_upload", "dfuse_upload: libusb_control_transfer returned %d (%s)", r,
                       libusb_error_name(r));
            result = r;
            break;
        }
        result = dfu_append_upload_block(fd, buf.get(), r, &received);
        if (result == LIBUSB_ERROR_OVERFLOW) DFU_LOG_AS(log, kName, "Received too many bytes");
        if (result != 0) break;
        dfu_progress(ctx, "Upload", received, length);
        if (r < want) break;
        if (block == UINT16_MAX) break;  // the block number would wrap
    }
    dfu_progress(ctx, "Upload", received, std::max<int64_t>(received, 1));
    if (total) *total = static_cast<int32_t>(received);
    if (result < 0) return result;
    if (received == 0) return LIBUSB_ERROR_IO;

    const int r = dfu_abort_to_idle(dif, log);
    if (r < 0) return r;
    if (op.options.leave) {
        if (op.options.address_given) {
            const int s = dfuse_special_command(op, dif, op.options.address, SET_ADDRESS);
            if (s < 0) return s;
        }
        const int s = dfuse_dnload_chunk(dif, nullptr, 0);
        if (s < 0) return s;
    }
    return 0;
}
