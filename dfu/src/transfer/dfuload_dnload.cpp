/*
 * Downloads a firmware image with DFU 1.1 requests. dfuload_do_dnload sends the bytes before the
 * suffix in DNLOAD blocks numbered from 0, and after each block wait_block_done polls GETSTATUS
 * until the device is back in dfuDNLOAD-IDLE. A zero-length DNLOAD then marks the end, and
 * manifest polls until the device returns to an idle state or asks for a reset, which it performs.
 * Both polling loops use a PollBound, so a device that stays busy or keeps asking for zero waits
 * ends the transfer with LIBUSB_ERROR_TIMEOUT. Progress goes to the context callback after each
 * block and once at the end through finish.
 */
#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cstdio>

#include "core/log.h"
#include "system/system.h"
#include "transfer/dfu_progress.h"
#include "transfer/dfuload.h"
#include "transfer/poll_bound.h"
#include "usb/dfu_requests.h"

namespace {

constexpr const char* kName = "dfuload_do_dnload";
constexpr uint32_t kManifestStepMs = 1000;

// wValue carries the block number and wIndex the interface. The const is cast away because
// libusb_control_transfer takes a non-const buffer even for OUT transfers. A null pointer with
// length 0 makes the completion block.
int dnload_block(DfuInterface* dif, uint16_t block, const uint8_t* data, int length) {
    return libusb_control_transfer(dif->dev_handle.get(), 0x21, DFU_DNLOAD, block, dif->interface,
                                   const_cast<uint8_t*>(data), static_cast<uint16_t>(length),
                                   DFU_REQUEST_TIMEOUT_MS);
}

void log_state(DFU_LogCallback log, const char* format, const DfuStatus& st) {
    dfu_log_printf(log, kName, __LINE__, format, st.bState, dfu_state_to_string(st.bState), st.bStatus,
                   dfu_status_to_string(st.bStatus));
}

// Polls until the block is taken: dfuDNLOAD-IDLE with status OK. Returns 0
// then, else the negative result.
int wait_block_done(DfuInterface* dif, DFU_LogCallback log) {
    PollBound bound;
    DfuStatus st;
    for (;;) {
        const int r = dfu_get_status(dif, &st);
        if (r < 0) {
            DFU_LOG_AS(dfu_global_log_sink(), kName, "Error during download get_status (%s)",
                       libusb_error_name(r));
            return r;
        }
        // dfuERROR also ends polling, so the status check after the loop reports it instead of
        // waiting on.
        if (st.bState == DFU_STATE_dfuDNLOAD_IDLE || st.bState == DFU_STATE_dfuERROR) break;
        // Any state other than sync or busy stops polling; the check below then fails it as not
        // dfuDNLOAD-IDLE.
        if (st.bState != DFU_STATE_dfuDNLOAD_SYNC && st.bState != DFU_STATE_dfuDNBUSY) break;
        // The device's bwPollTimeout sets each wait. A wait that would end past the budget, or too
        // many zero waits in a row, gives up.
        if (!bound.wait(st.bwPollTimeout)) {
            DFU_LOG_AS(log, kName, " [util] Device busy for too long");
            log_state(log, " [util] state(%u) = %s, status(%u) = %s\r\n", st);
            return LIBUSB_ERROR_TIMEOUT;
        }
    }
    if (st.bStatus != DFU_STATUS_OK || st.bState != DFU_STATE_dfuDNLOAD_IDLE) {
        DFU_LOG_AS(log, kName, " [util]  failed!");
        log_state(log, " [util] state(%u) = %s, status(%u) = %s\r\n", st);
        return LIBUSB_ERROR_IO;
    }
    return 0;
}

// Polls through manifestation. Returns the last GETSTATUS result on success.
int manifest(DfuInterface* dif, DFU_LogCallback log) {
    PollBound bound;
    DfuStatus st;
    for (;;) {
        const int r = dfu_get_status(dif, &st);
        if (r < 0) {
            DFU_LOG_AS(dfu_global_log_sink(), kName, "unable to read DFU status after completion (%s)",
                       libusb_error_name(r));
            return r;
        }
        log_state(log, " [util] state(%u) = %s, status(%u) = %s \r\n", st);
        // The requested poll timeout is waited first even when the state is final; a zero timeout
        // skips the wait instead of counting as an instant poll.
        if (st.bwPollTimeout != 0 && !bound.wait(st.bwPollTimeout)) return LIBUSB_ERROR_TIMEOUT;

        if (st.bStatus != DFU_STATUS_OK || st.bState == DFU_STATE_dfuERROR) {
            DFU_LOG_AS(log, kName, " [util]  failed!");
            return LIBUSB_ERROR_IO;
        }
        switch (st.bState) {
            case DFU_STATE_appIDLE:
            case DFU_STATE_appDETACH:
            case DFU_STATE_dfuIDLE:
                return r;
            case DFU_STATE_dfuMANIFEST_SYNC:
            case DFU_STATE_dfuMANIFEST:
                // The manifestation states wait a further 1 s between polls, charged to the same
                // busy budget as the poll timeouts.
                if (!bound.wait(kManifestStepMs)) {
                    DFU_LOG_AS(log, kName, " [util] Manifestation does not end");
                    return LIBUSB_ERROR_TIMEOUT;
                }
                continue;
            case DFU_STATE_dfuMANIFEST_WAIT_RST: {
                DFU_LOG_AS(log, kName, " [util] Resetting USB to switch back to runtime mode\r\n");
                const int rr = libusb_reset_device(dif->dev_handle.get());
                // LIBUSB_ERROR_NOT_FOUND is not reported, because a device that re-enumerates on
                // reset may already be gone. Any other reset failure is only logged, and the
                // download still counts as done.
                if (rr < 0 && rr != LIBUSB_ERROR_NOT_FOUND) {
                    std::fprintf(stderr, "error resetting after download (%s)\n", libusb_error_name(rr));
                    DFU_LOG_AS(log, kName, " [util] error resetting after download (%s)\r\n",
                               libusb_error_name(rr));
                }
                return r;
            }
            default:  // still downloading or uploading: the completion was not taken
                DFU_LOG_AS(log, kName, " [util]  failed!");
                return LIBUSB_ERROR_IO;
        }
    }
}

}  // namespace

int dfuload_do_dnload(DFU_Context* ctx, DfuInterface* dif, int32_t xfer_size, const DfuFile* file) {
    if (!ctx || !dif || !file || !dif->dev_handle) return LIBUSB_ERROR_INVALID_PARAM;
    DFU_LogCallback log = ctx->log_callback.load();
    // wLength of a control transfer is 16 bits, so blocks above 0xFFFF cannot be sent.
    if (xfer_size <= 0 || xfer_size > 0xFFFF) {
        DFU_LOG_AS(log, kName, " [util] Invalid transfer size %d\r\n", xfer_size);
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The suffix must lie within total_size, and total_size within the image buffer, so reads from
    // data never go past the image.
    if (file->total_size < 0 || file->suffix_size < 0 || file->suffix_size > file->total_size ||
        static_cast<size_t>(file->total_size) > file->image.size()) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }

    DFU_LOG_AS(log, kName, " [util] Copying data from PC to DFU device\r\n");
    const int32_t to_send = file->total_size - file->suffix_size;
    const uint8_t* data = file->image.data();
    int32_t sent = 0;
    uint16_t block = 0;
    dfu_progress(ctx, "Download", 0, 1);

    // finish sends the last progress report and passes result through. Its total is to_send,
    // raised to sent + 1 if sent ever exceeds it, and set to 1 when both are 0; for example, an
    // empty image reports 0 of 1.
    auto finish = [&](int result) {
        int64_t total = to_send;
        if (sent > to_send) total = int64_t(sent) + 1;
        if (sent == 0 && to_send == 0) total = 1;
        dfu_progress(ctx, "Download", sent, total);
        return result;
    };

    while (sent < to_send) {
        // Only the last block is shorter: 10000 bytes at xfer_size 4096 go as 4096, 4096 and 1808.
        const int32_t chunk = std::min(xfer_size, to_send - sent);
        DFU_LOG_AS(log, kName, " [util] Copy : %d/%d\r\n", sent + chunk, to_send);
        int r = dnload_block(dif, block++, data + sent, chunk);
        if (r < 0) {
            DFU_LOG_AS(dfu_global_log_sink(), kName, "Error during download (%s)", libusb_error_name(r));
            DfuStatus st;
            // After a failed block the status is read only for the log; its result does not change
            // the returned error.
            const int sr = dfu_get_status(dif, &st);
            if (sr < 0) DFU_LOG_AS(log, kName, " *[util] error get_status: %s\r\n", libusb_error_name(sr));
            log_state(log, " *[util]    DFU state(%u) = %s, status(%u) = %s\n", st);
            return finish(r);
        }
        if (r != chunk) {  // the device took part of the block only
            DFU_LOG_AS(log, kName, " [util] Short write: %d of %d bytes\r\n", r, chunk);
            return finish(LIBUSB_ERROR_IO);
        }
        r = wait_block_done(dif, log);
        if (r < 0) return finish(r);
        const int32_t left = to_send - sent;  // before this chunk
        sent += chunk;
        dfu_progress(ctx, "Download", sent, int64_t(sent) + left);
    }

    // block already holds the number after the last data block, and the zero-length DNLOAD tells
    // the device that the image is complete.
    int r = dnload_block(dif, block, nullptr, 0);
    if (r < 0) {
        DFU_LOG_AS(dfu_global_log_sink(), kName, "Error sending completion packet (%s)",
                   libusb_error_name(r));
        return finish(r);
    }
    r = manifest(dif, log);
    // On success manifest returns the byte count of the last GETSTATUS answer, and that count
    // becomes the function's result.
    if (r >= 0) {
        DFU_LOG_AS(log, kName, "\r\n");
        DFU_LOG_AS(log, kName, " [util] Done!\r\n");
    }
    return finish(r);
}
