/*
 * Sends one DfuSe data block with DNLOAD and then polls GETSTATUS until the device leaves its busy
 * download states. It fails on a request error, on an overrun of the poll budget, on an error
 * status, or on a final state other than dfuDNLOAD_IDLE or dfuMANIFEST.
 */
#include <libusb-1.0/libusb.h>

#include <cstdio>

#include "core/log.h"
#include "dfuse/dfuse.h"
#include "transfer/poll_bound.h"
#include "usb/dfu_requests.h"

namespace {
constexpr const char* kName = "dfuse_dnload_chunk";
constexpr uint16_t kDataBlock = 2;  // with the address set before each chunk
}  // namespace

int dfuse_dnload_chunk(DfuInterface* dif, const uint8_t* data, int32_t size) {
    DFU_LogCallback log = dfu_global_log_sink();
    // size must fit the 16-bit wLength. A zero-length block with null data is allowed, and it is
    // what the leave step of dfuse_do_dnload sends.
    if (!dif || !dif->dev_handle || size < 0 || size > 0xFFFF || (size > 0 && !data)) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    // 0x21 is a class request to the interface, host to device; wValue 2 is the data block number
    // used with the address set beforehand.
    const int sent = libusb_control_transfer(dif->dev_handle.get(), 0x21, DFU_DNLOAD, kDataBlock,
                                             dif->interface, const_cast<uint8_t*>(data),
                                             static_cast<uint16_t>(size), DFU_REQUEST_TIMEOUT_MS);
    if (sent < 0) {
        DFU_LOG_AS(log, "dfuse_download", "dfuse_download: libusb_control_transfer returned %d (%s)", sent,
                   libusb_error_name(sent));
        DFU_LOG_AS(log, kName, "Error during download");
        return sent;
    }

    PollBound bound;
    DfuStatus st;
    for (;;) {
        const int r = dfu_get_status(dif, &st);
        if (r < 0) {
            DFU_LOG_AS(log, kName, "Error during download get_status");
            return r;
        }
        // dfuERROR ends the loop at once and then fails the status check below.
        if (st.bState == DFU_STATE_dfuDNLOAD_IDLE || st.bState == DFU_STATE_dfuERROR) break;
        if (st.bState == DFU_STATE_dfuMANIFEST) {
            std::printf("Transitioning to dfuMANIFEST state\n");
            break;
        }
        const bool busy = st.bState == DFU_STATE_dfuDNLOAD_SYNC || st.bState == DFU_STATE_dfuDNBUSY ||
                          st.bState == DFU_STATE_dfuMANIFEST_SYNC;
        // Any state outside these also ends the loop and then fails the check below. Busy states
        // wait bwPollTimeout milliseconds, and a false from wait ends the call with a timeout.
        if (!busy) break;
        if (!bound.wait(st.bwPollTimeout)) {
            DFU_LOG_AS(log, kName, "Error during download get_status");
            return LIBUSB_ERROR_TIMEOUT;
        }
    }
    const bool done = st.bState == DFU_STATE_dfuDNLOAD_IDLE || st.bState == DFU_STATE_dfuMANIFEST;
    if (st.bStatus != DFU_STATUS_OK || !done) {
        std::fprintf(stderr, " failed!\n");
        std::fprintf(stderr, "state(%u) = %s, status(%u) = %s\n", st.bState, dfu_state_to_string(st.bState),
                     st.bStatus, dfu_status_to_string(st.bStatus));
        return LIBUSB_ERROR_IO;
    }
    // On success the result is the byte count the transfer reported.
    return sent;
}
