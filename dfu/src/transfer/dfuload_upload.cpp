/*
 * Uploads device memory into fd with DFU_UPLOAD requests of xfer_size bytes. Each answer goes
 * first to the UploadTally, which reads a SADR header from the first block only. It then goes to
 * dfu_append_upload_block, which writes and counts it, and the tally decides whether the loop
 * ends. After the loop the tally turns the byte count into the result. *total gets the count
 * whether the upload succeeded or not.
 */
#include <libusb-1.0/libusb.h>

#include "core/dfu_malloc.h"
#include "core/log.h"
#include "transfer/dfu_progress.h"
#include "transfer/dfuload.h"
#include "transfer/upload_block.h"
#include "transfer/upload_tally.h"
#include "usb/dfu_requests.h"

namespace {
constexpr const char* kName = "dfuload_do_upload";
constexpr uint16_t kSadrFirstBlock = 0x1000;
}  // namespace

int dfuload_do_upload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, int32_t expected_size,
                      int32_t* total, int32_t mode, int fd) {
    // *total is zeroed first, so it holds a defined value on every early return.
    if (total) *total = 0;
    if (!ctx || !dif || !dif->dev_handle || expected_size < 0) return LIBUSB_ERROR_INVALID_PARAM;
    DFU_LogCallback log = ctx->log_callback.load();
    if (xfer_size <= 0 || xfer_size > 0xFFFF) {
        DFU_LOG_AS(log, kName, " [util] Invalid transfer size %d\r\n", xfer_size);
        return LIBUSB_ERROR_INVALID_PARAM;
    }

    const bool sadr = mode == DFULOAD_UPLOAD_SADR;
    uint16_t block = sadr ? kSadrFirstBlock : 0;
    UploadTally tally(mode, expected_size);

    // dfu_malloc takes a uint32_t; xfer_size has already been checked to lie in 1..0xFFFF.
    DfuBuffer buf(static_cast<uint8_t*>(dfu_malloc(static_cast<uint32_t>(xfer_size))));
    if (!buf) return LIBUSB_ERROR_NO_MEM;
    DFU_LOG_AS(log, kName, " [util] Copying data from DFU device to PC\r\n");

    int64_t received = 0;
    int result = 0;
    for (;;) {
        // The report comes before each request, so the first one is 0 of the expected total.
        dfu_progress(ctx, "Upload", received, tally.progress_total(received));
        const int r =
            libusb_control_transfer(dif->dev_handle.get(), 0xA1, DFU_UPLOAD, block++, dif->interface,
                                    buf.get(), static_cast<uint16_t>(xfer_size), DFU_REQUEST_TIMEOUT_MS);
        if (r < 0) {
            DFU_LOG_AS(dfu_global_log_sink(), kName, "\nError during upload (%s)", libusb_error_name(r));
            result = r;
            break;
        }
        tally.answer(buf.get(), r);
        result = dfu_append_upload_block(fd, buf.get(), r, &received);
        if (result == LIBUSB_ERROR_OVERFLOW)
            DFU_LOG_AS(dfu_global_log_sink(), kName, "\nReceived too many bytes (wraparound)");
        if (result != 0) break;
        if (tally.done(r, xfer_size, received)) break;
    }
    buf.reset();

    // A successful upload reports received as its own total (1 when nothing came), so progress
    // ends full. A failed one keeps the tally's total.
    dfu_progress(ctx, "Upload", received,
                 result < 0 ? tally.progress_total(received) : (received == 0 ? 1 : received));
    if (received == 0) {
        DFU_LOG_AS(log, kName, "\r\n [util] Failed.");
    } else {
        DFU_LOG_AS(log, kName, " [util] Received a total of %lli bytes\r\n",
                   static_cast<long long>(received));
    }
    if (tally.expected() != 0 && received != tally.expected()) {
        DFU_LOG_AS(dfu_global_log_sink(), kName, "Unexpected number of bytes uploaded from device");
    }
    result = tally.finish(result, received);
    // received never passes INT32_MAX because dfu_append_upload_block refuses any block that
    // would, so the cast is exact.
    if (total) *total = static_cast<int32_t>(received);
    return result;
}
