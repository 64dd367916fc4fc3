// DFU 1.1 class requests on an open device.
#pragma once

#include <cstdint>
#include <span>

#include "usb/dfu_interface.h"
#include "zelm_dfu.h"

constexpr unsigned DFU_REQUEST_TIMEOUT_MS = 5000;
constexpr uint16_t DFU_DETACH_TIMEOUT_MS = 1000;  // wValue of DFU_DETACH

enum : uint8_t {
    DFU_DETACH = 0,
    DFU_DNLOAD = 1,
    DFU_UPLOAD = 2,
    DFU_GETSTATUS = 3,
    DFU_CLRSTATUS = 4,
    DFU_GETSTATE = 5,
    DFU_ABORT = 6,
};

// Each returns the control transfer's result: 0 or a byte count, or a
// negative libusb error.
int dfu_detach(libusb_device_handle* device, uint16_t interface);
int dfu_clear_status(libusb_device_handle* device, uint16_t interface);

// Pre-fills status with errUNKNOWN / dfuERROR and takes the answer only when
// all 6 bytes arrive; a short answer returns its (positive) byte count.
// LIBUSB_ERROR_NO_DEVICE when the interface has no open handle.
int dfu_get_status(DfuInterface* dif, DfuStatus* status);

// Decodes a GETSTATUS answer: the fields only when it holds exactly 6 bytes,
// else errUNKNOWN, dfuERROR, no wait and iString 0. bwPollTimeout is the
// 24-bit little-endian wait, or 5 ms under QUIRK_POLLTIMEOUT.
void dfu_decode_status(std::span<const uint8_t> answer, uint16_t quirks, DfuStatus* status);

// ABORT, then GETSTATUS, which must report dfuIDLE; then waits the poll
// timeout. Returns the GETSTATUS result (6) on success, a negative libusb
// error otherwise (LIBUSB_ERROR_OTHER when the device is not idle,
// LIBUSB_ERROR_TIMEOUT when the poll timeout would end past the busy budget
// of transfer/poll_bound.h; then nothing is waited).
int dfu_abort_to_idle(DfuInterface* dif, DFU_LogCallback log);

// "appIDLE" ... "dfuERROR"; "UNKNOWN" above 10.
const char* dfu_state_to_string(uint8_t state);
// The DFU 1.1 status texts; "INVALID" above 15.
const char* dfu_status_to_string(uint8_t status);
