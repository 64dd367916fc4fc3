/*
 * Sends the DFU class requests to an interface through libusb control transfers and decodes the
 * GETSTATUS answer. dfu_get_status fills the status with error defaults first, so after a failed
 * request callers that log or test it see dfuERROR with errUNKNOWN rather than old values.
 * dfu_abort_to_idle chains ABORT, GETSTATUS and the requested poll wait, and fails unless the
 * device reports dfuIDLE. The two string tables map state and status codes to text, with a
 * fallback for codes past their ends.
 */
#include "usb/dfu_requests.h"

#include <iterator>

#include "core/log.h"
#include "transfer/poll_bound.h"
#include "usb/quirks.h"

namespace {
constexpr uint8_t kOut = 0x21;  // host to device, class, interface
constexpr uint8_t kIn = 0xA1;   // device to host, class, interface
}  // namespace

int dfu_detach(libusb_device_handle* device, uint16_t interface) {
    // DETACH carries its timeout in wValue and has no data stage.
    return libusb_control_transfer(device, kOut, DFU_DETACH, DFU_DETACH_TIMEOUT_MS, interface, nullptr, 0,
                                   DFU_REQUEST_TIMEOUT_MS);
}

int dfu_clear_status(libusb_device_handle* device, uint16_t interface) {
    return libusb_control_transfer(device, kOut, DFU_CLRSTATUS, 0, interface, nullptr, 0,
                                   DFU_REQUEST_TIMEOUT_MS);
}

// Any answer that is not exactly 6 bytes keeps these error defaults.
void dfu_decode_status(std::span<const uint8_t> answer, uint16_t quirks, DfuStatus* status) {
    status->bStatus = DFU_STATUS_errUNKNOWN;
    status->bwPollTimeout = 0;
    status->bState = DFU_STATE_dfuERROR;
    status->iString = 0;
    if (answer.size() != 6) return;
    status->bStatus = answer[0];
    // bwPollTimeout is 24-bit little-endian in bytes 1..3; for example bytes 10 27 00 give
    // 0x002710 = 10000 ms. With QUIRK_POLLTIMEOUT, DEFAULT_POLLTIMEOUT replaces the device's
    // value.
    status->bwPollTimeout = (quirks & QUIRK_POLLTIMEOUT)
                                ? DEFAULT_POLLTIMEOUT
                                : (uint32_t(answer[3]) << 16) | (uint32_t(answer[2]) << 8) | answer[1];
    status->bState = answer[4];
    status->iString = answer[5];
}

int dfu_get_status(DfuInterface* dif, DfuStatus* status) {
    dfu_decode_status({}, 0, status);
    if (!dif || !dif->dev_handle) return LIBUSB_ERROR_NO_DEVICE;

    uint8_t buf[6] = {};
    int r = libusb_control_transfer(dif->dev_handle.get(), kIn, DFU_GETSTATUS, 0, dif->interface, buf,
                                    sizeof buf, DFU_REQUEST_TIMEOUT_MS);
    // A negative or zero result decodes as an empty answer, and so does a short one, so the status
    // keeps its error defaults.
    dfu_decode_status(std::span<const uint8_t>(buf, r > 0 ? static_cast<size_t>(r) : 0), dif->quirks, status);
    return r;
}

int dfu_abort_to_idle(DfuInterface* dif, DFU_LogCallback log) {
    if (!dif || !dif->dev_handle) return LIBUSB_ERROR_NO_DEVICE;
    int r = libusb_control_transfer(dif->dev_handle.get(), kOut, DFU_ABORT, 0, dif->interface, nullptr, 0,
                                    DFU_REQUEST_TIMEOUT_MS);
    if (r < 0) {
        DFU_LOG(log, "Error sending dfu abort request");
        return r;
    }
    DfuStatus status;
    r = dfu_get_status(dif, &status);
    if (r < 0) {
        DFU_LOG(log, "Error during abort get_status");
        return r;
    }
    // Any state other than dfuIDLE fails the abort, even when the request itself succeeded.
    if (status.bState != DFU_STATE_dfuIDLE) {
        DFU_LOG(log, "Failed to enter idle state on abort");
        return LIBUSB_ERROR_OTHER;
    }
    // The wait the device asks for is bounded as the transfer loops bound
    // theirs: one that would end past the busy budget is refused.
    PollBound bound;
    if (status.bwPollTimeout != 0 && !bound.wait(status.bwPollTimeout)) {
        DFU_LOG(log, "Device busy for too long after abort: poll timeout %u ms", status.bwPollTimeout);
        return LIBUSB_ERROR_TIMEOUT;
    }
    // On success this is the GETSTATUS byte count, not 0.
    return r;
}

const char* dfu_state_to_string(uint8_t state) {
    static const char* const names[] = {
        "appIDLE",        "appDETACH",        "dfuIDLE",     "dfuDNLOAD-SYNC",         "dfuDNBUSY",
        "dfuDNLOAD-IDLE", "dfuMANIFEST-SYNC", "dfuMANIFEST", "dfuMANIFEST-WAIT-RESET", "dfuUPLOAD-IDLE",
        "dfuERROR",
    };
    // The names follow the state enum in order, 0 to 10; larger codes give "UNKNOWN".
    return state < std::size(names) ? names[state] : "UNKNOWN";
}

const char* dfu_status_to_string(uint8_t status) {
    static const char* const texts[] = {
        "No error condition is present",
        "File is not targeted for use by this device",
        "File is for this device but fails some vendor-specific test",
        "Device is unable to write memory",
        "Memory erase function failed",
        "Memory erase check failed",
        "Program memory function failed",
        "Programmed memory failed verification",
        "Cannot program memory due to received address that is out of range",
        "Received DFU_DNLOAD with wLength = 0, but device does not think that it has all data yet",
        "Device's firmware is corrupt. It cannot return to run-time (non-DFU) operations",
        "iString indicates a vendor specific error",
        "Device detected unexpected USB reset signalling",
        "Device detected unexpected power on reset",
        "Something went wrong, but the device does not know what it was",
        "Device stalled an unexpected request",
    };
    // Indexed by bStatus 0x00..0x0F; larger codes give "INVALID".
    return status < std::size(texts) ? texts[status] : "INVALID";
}
