/*
 * Runs the numbered UPLOAD requests through the caller's request function and appends each answer
 * to fd, adding to *received, which the caller must have set to 0.
 */
#include "dfuse/dfuse_upload_blocks.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>

#include "core/log.h"
#include "transfer/dfu_progress.h"
#include "transfer/upload_block.h"

namespace {
constexpr uint16_t kFirstBlock = 2;
}  // namespace

int dfuse_upload_blocks(DFU_Context* ctx, const DfuseUploadRequest& request, uint8_t* buf, int32_t xfer_size,
                        uint32_t length, int fd, int64_t* received) {
    DFU_LogCallback log = dfu_global_log_sink();
    dfu_progress(ctx, "Upload", 0, 1);
    int result = 0;
    for (uint16_t block = kFirstBlock; *received < length; ++block) {
        // With length 5000, xfer_size 2048 and 4096 bytes received, the request asks for 904.
        const int want = static_cast<int>(std::min<int64_t>(xfer_size, length - *received));
        const int r = request(block, buf, static_cast<uint16_t>(want));
        if (r < 0) {
            DFU_LOG_AS(log, "dfuse_upload", "dfuse_upload: libusb_control_transfer returned %d (%s)", r,
                       libusb_error_name(r));
            result = r;
            break;
        }
        // More than was asked for is not an answer to this request.
        result = r > want ? LIBUSB_ERROR_OVERFLOW : dfu_append_upload_block(fd, buf, r, received);
        if (result == LIBUSB_ERROR_OVERFLOW) DFU_LOG_AS(log, "dfuse_do_upload", "Received too many bytes");
        if (result != 0) break;
        dfu_progress(ctx, "Upload", *received, length);
        // A short answer is taken as the end of the data, even if fewer than length bytes have
        // arrived.
        if (r < want) break;
        if (block == UINT16_MAX && *received < length) {
            // The next block number would wrap to the device's commands.
            DFU_LOG_AS(log, "dfuse_do_upload", "Block numbers used up after %lli of %u bytes",
                       static_cast<long long>(*received), length);
            result = LIBUSB_ERROR_OVERFLOW;
            break;
        }
    }
    // The final total equals what was received, and is at least 1, so the last report shows the
    // upload as complete.
    dfu_progress(ctx, "Upload", *received, std::max<int64_t>(*received, 1));
    if (result < 0) return result;
    // An upload that ends without an error but with no bytes is still a failure.
    return *received == 0 ? LIBUSB_ERROR_IO : 0;
}
