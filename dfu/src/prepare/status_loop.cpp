/*
 * Holds the preparation's two status steps. The first is a GETSTATUS loop that moves the DFU
 * interface toward dfuIDLE by aborting an unfinished transfer or clearing an error. The second is
 * a settle step that clears a status other than OK on the answer the loop left in st. Both wait
 * each answer's poll timeout against the caller's one PollBound, so the whole preparation shares a
 * single time limit. Both also pass every request's result through track into `last`.
 */
#include "prepare/status_loop.h"

#include <libusb-1.0/libusb.h>

#include "core/log.h"
#include "usb/dfu_requests.h"

namespace {

// The log tag of every message here, so the messages read as part of the preparation's log.
constexpr const char* kName = "DFU_Internal_Prepare";
// Rounds of the status loop (each ABORT or CLRSTATUS gives the device one
// more chance to reach dfuIDLE).
constexpr int kStatusRounds = 10;

// Stores a request's result in `last` and passes it on, so the result can be tested in the same
// expression while the caller still sees the latest one.
int track(int& last, int r) {
    last = r;
    return r;
}

// Waits the poll timeout of an answer; false past the bound.
bool wait_poll(DFU_LogCallback log, PollBound& bound, const DfuStatus& st) {
    // The bound decides whether this wait still fits; a refusal is logged with the state and
    // turned into LIBUSB_ERROR_TIMEOUT by both callers.
    if (bound.wait(st.bwPollTimeout)) return true;
    DFU_LOG_AS(log, kName, " [util] Device busy for too long: state(%u) = %s, poll timeout %u ms\r\n",
               st.bState, dfu_state_to_string(st.bState), st.bwPollTimeout);
    return false;
}

}  // namespace

int dfu_prepare_status_loop(DfuInterface* dif, DFU_LogCallback log, PollBound& bound, DfuStatus& st,
                            int& last) {
    // round advances only at the end of the body, so busy states that `continue` are not counted.
    // Example: a device in dfuERROR gets CLRSTATUS in round 0, then reports dfuIDLE in round 1,
    // and the loop returns 0 after two GETSTATUS requests.
    for (int round = 0; round < kStatusRounds;) {
        DFU_LOG_AS(log, kName, " [util] Determining device status: \r\n");
        const int r = track(last, dfu_get_status(dif, &st));
        if (r < 0) {
            DFU_LOG_AS(log, kName, " [util] error get_status: %s\r\n", libusb_error_name(r));
            return r;
        }
        DFU_LOG_AS(log, kName, " [util]    DFU state(%u) = %s, status(%u) = %s\n", st.bState,
                   dfu_state_to_string(st.bState), st.bStatus, dfu_status_to_string(st.bStatus));
        // The poll timeout is waited before the state is acted on, so even a state that returns at
        // once has had its wait.
        if (!wait_poll(log, bound, st)) return LIBUSB_ERROR_TIMEOUT;
        switch (st.bState) {
            case DFU_STATE_appIDLE:
            case DFU_STATE_appDETACH:
                DFU_LOG_AS(log, kName, " [util] Device still in Runtime Mode!\r\n");
                return 0;
            case DFU_STATE_dfuIDLE:
                DFU_LOG_AS(log, kName, " [util] dfuIDLE, continuing\r\n");
                return 0;
            case DFU_STATE_dfuMANIFEST_WAIT_RST:
                // Only a USB reset moves it on: the caller's part.
                return 0;
            case DFU_STATE_dfuDNLOAD_SYNC:
            case DFU_STATE_dfuDNBUSY:
            case DFU_STATE_dfuMANIFEST_SYNC:
            case DFU_STATE_dfuMANIFEST:
                // Still working on what an earlier host sent: asked again
                // after the poll timeout waited above, within the bound.
                DFU_LOG_AS(log, kName, " [util] device busy, polling again\r\n");
                continue;
            case DFU_STATE_dfuDNLOAD_IDLE:
            case DFU_STATE_dfuUPLOAD_IDLE:
                DFU_LOG_AS(log, kName, " [util] aborting previous incomplete transfer\r\n");
                // A failed ABORT is only logged; the next round's GETSTATUS shows whether the
                // device left the idle transfer state.
                if (track(last, libusb_control_transfer(dif->dev_handle.get(), 0x21, DFU_ABORT, 0,
                                                        dif->interface, nullptr, 0, DFU_REQUEST_TIMEOUT_MS)) <
                    0)
                    DFU_LOG_AS(log, kName, " [util] can't send DFU_ABORT\r\n");
                break;
            case DFU_STATE_dfuERROR:
                DFU_LOG_AS(log, kName, " [util] dfuERROR, clearing status\r\n");
                // As with ABORT, a failed CLRSTATUS only logs, and the following round reads the
                // state again.
                if (track(last, dfu_clear_status(dif->dev_handle.get(), dif->interface)) < 0)
                    DFU_LOG_AS(log, kName, " [util] error clear_status\r\n");
                break;
            // Any state not listed ends the loop with 0, leaving st as the device reported it.
            default:
                return 0;
        }
        ++round;
    }
    // Reached only after ten ABORT or CLRSTATUS rounds without one of the returning states.
    DFU_LOG_AS(log, kName, " [util] Device does not reach dfuIDLE: state(%u) = %s\r\n", st.bState,
               dfu_state_to_string(st.bState));
    return LIBUSB_ERROR_OTHER;
}

int dfu_prepare_settle_status(DfuInterface* dif, DFU_LogCallback log, PollBound& bound, DfuStatus& st,
                              int& last) {
    if (st.bStatus == DFU_STATUS_OK) return 0;
    DFU_LOG_AS(log, kName, " [util] WARNING: DFU Status: '%s'\r\n", dfu_status_to_string(st.bStatus));
    if (track(last, dfu_clear_status(dif->dev_handle.get(), dif->interface)) < 0)
        DFU_LOG_AS(log, kName, " [util] USB communication error\r\n");
    // The status is read again even when the clear failed, so st holds the device's present answer
    // rather than the old one.
    if (track(last, dfu_get_status(dif, &st)) < 0)
        DFU_LOG_AS(log, kName, " [util] USB communication error\r\n");
    // A status still not OK is logged but does not fail the step; only the wait below can.
    if (st.bStatus != DFU_STATUS_OK) DFU_LOG_AS(log, kName, " [util] Status is not OK: %d\r\n", st.bStatus);
    return wait_poll(log, bound, st) ? 0 : LIBUSB_ERROR_TIMEOUT;
}
