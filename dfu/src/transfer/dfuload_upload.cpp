#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "core/dfu_malloc.h"
#include "core/log.h"
#include "transfer/dfu_progress.h"
#include "transfer/dfuload.h"
#include "transfer/upload_block.h"
#include "usb/dfu_requests.h"

namespace {

constexpr const char* kName = "dfuload_do_upload";
constexpr uint16_t kSadrFirstBlock = 0x1000;
constexpr int32_t kSadrMinimum = 4096;
constexpr int32_t kSadrHeader = 16;

// The container size (decimal payload length at offset 4, plus the header)
// of a block that begins with "SADR"; -1 for any other block. Reads only
// the n bytes given; a length beyond INT32_MAX counts as INT32_MAX.
int64_t sadr_container_size(const uint8_t* block, int n) {
    if (n < 4 || std::memcmp(block, "SADR", 4) != 0) return -1;
    int64_t length = 0;
    for (int i = 4; i < n && block[i] >= '0' && block[i] <= '9'; ++i) {
        length = std::min<int64_t>(length * 10 + (block[i] - '0'), INT32_MAX);
    }
    return std::min<int64_t>(length + kSadrHeader, INT32_MAX);
}

int64_t progress_total(int64_t done, int64_t expected) {
    if (done == 0 && expected == 0) return 1;
    return done > expected ? done + 1 : expected;
}

}  // namespace

int dfuload_do_upload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, int32_t expected_size,
                      int32_t* total, int32_t mode, int fd) {
    if (total) *total = 0;
    if (!ctx || !dif || !dif->dev_handle || expected_size < 0) return LIBUSB_ERROR_INVALID_PARAM;
    DFU_LogCallback log = ctx->log_callback.load();
    if (xfer_size <= 0 || xfer_size > 0xFFFF) {
        DFU_LOG_AS(log, kName, " [util] Invalid transfer size %d\r\n", xfer_size);
        return LIBUSB_ERROR_INVALID_PARAM;
    }

    const bool sadr = mode == DFULOAD_UPLOAD_SADR;
    uint16_t block = sadr ? kSadrFirstBlock : 0;
    int64_t expected = sadr ? kSadrMinimum : expected_size;
    int64_t sadr_size = -1;  // the container's size, once its header arrived

    DfuBuffer buf(static_cast<uint8_t*>(dfu_malloc(static_cast<uint32_t>(xfer_size))));
    if (!buf) return LIBUSB_ERROR_NO_MEM;
    DFU_LOG_AS(log, kName, " [util] Copying data from DFU device to PC\r\n");

    int64_t received = 0;
    int result = 0;
    for (bool first = true;; first = false) {
        dfu_progress(ctx, "Upload", received, progress_total(received, expected));
        const int r = libusb_control_transfer(dif->dev_handle.get(), 0xA1, DFU_UPLOAD, block++, dif->interface,
                                              buf.get(), static_cast<uint16_t>(xfer_size),
                                              DFU_REQUEST_TIMEOUT_MS);
        if (r < 0) {
            DFU_LOG_AS(dfu_global_log_sink(), kName, "\nError during upload (%s)", libusb_error_name(r));
            result = r;
            break;
        }
        if (sadr && first) {
            sadr_size = sadr_container_size(buf.get(), r);
            expected = std::max(expected, sadr_size);
        }
        result = dfu_append_upload_block(fd, buf.get(), r, &received);
        if (result == LIBUSB_ERROR_OVERFLOW)
            DFU_LOG_AS(dfu_global_log_sink(), kName, "\nReceived too many bytes (wraparound)");
        if (result != 0) break;
        if (r < xfer_size || (expected != 0 && received >= expected)) break;
    }
    buf.reset();

    dfu_progress(ctx, "Upload", received,
                 result < 0 ? progress_total(received, expected) : (received == 0 ? 1 : received));
    if (received == 0) {
        DFU_LOG_AS(log, kName, "\r\n [util] Failed.");
    } else {
        DFU_LOG_AS(log, kName, " [util] Received a total of %lli bytes\r\n", static_cast<long long>(received));
    }
    if (expected != 0 && received != expected) {
        DFU_LOG_AS(dfu_global_log_sink(), kName, "Unexpected number of bytes uploaded from device");
    }
    if (result == 0) {
        // What the caller asked for must have arrived in full.
        const int64_t needed = sadr ? sadr_size : expected_size;
        if (received == 0 || received < needed) result = LIBUSB_ERROR_IO;
    }
    if (total) *total = static_cast<int32_t>(received);
    return result;
}
