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
        const int want = static_cast<int>(std::min<int64_t>(xfer_size, length - *received));
        const int r = request(block, buf, static_cast<uint16_t>(want));
        if (r < 0) {
            DFU_LOG_AS(log, "dfuse_upload", "dfuse_upload: libusb_control_transfer returned %d (%s)", r,
                       libusb_error_name(r));
            result = r;
            break;
        }
        result = dfu_append_upload_block(fd, buf, r, received);
        if (result == LIBUSB_ERROR_OVERFLOW) DFU_LOG_AS(log, "dfuse_do_upload", "Received too many bytes");
        if (result != 0) break;
        dfu_progress(ctx, "Upload", *received, length);
        if (r < want) break;
        if (block == UINT16_MAX) break;  // the block number would wrap
    }
    dfu_progress(ctx, "Upload", *received, std::max<int64_t>(*received, 1));
    if (result < 0) return result;
    return *received == 0 ? LIBUSB_ERROR_IO : 0;
}
