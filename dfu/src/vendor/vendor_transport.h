// The camera's vendor requests: read (0x1A) and write (0x1B), the device
// information block, the capability word and the key handshake.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "core/results.h"
#include "vendor/vendor_requests.h"
#include "zelm_dfu.h"

constexpr unsigned QVIT_TIMEOUT_MS = 1000;
constexpr unsigned QVIT_FIFO_TIMEOUT_MS = 3000;

// Capability word, rebuilt from the information block's extension codes.
constexpr uint32_t QVIT_CAP_KEY80 = 0x01;  // code 0x80: handshake on selector 0x80
constexpr uint32_t QVIT_CAP_KEY81 = 0x02;  // code 0x81: handshake on 0x81, vendor detach
constexpr uint32_t QVIT_CAP_FIFO = 0x04;   // code 0xC0: message FIFO
constexpr uint32_t QVIT_CAP_SYM = 0x08;    // code 0xC1: the fourth selector

uint32_t dfu_qvit_capabilities();
void dfu_qvit_set_capabilities(uint32_t caps);
// The information block of the last dfu_qvit_get_dev_info (zeros when it
// could not be read).
std::array<uint8_t, vendor::kDevInfoSize> dfu_qvit_dev_info_block();

// Capability bits of the extension codes in a 32-byte information block
// (count at byte 24, at most 7 codes from byte 25).
uint32_t qvit_capabilities_from_block(const uint8_t* block, int length);

// The handshake a capability word selects: key selector 0x80 with its seed,
// else 0x81 with its seed, else (message FIFO alone) selector 0 with seed 0;
// nullopt when none runs. The token answers the two key bytes.
struct QvitHandshake {
    uint8_t selector;
    uint8_t seed;
};
std::optional<QvitHandshake> qvit_handshake_for(uint32_t caps);
uint8_t qvit_token(uint8_t seed, uint8_t key0, uint8_t key1);

// Vendor read on the first found interface's open handle: returns the byte
// count, 0 when no device handle is open, kDfuErrVendorRead when the request
// fails, DFU_ERR_ARGUMENT for a NULL handle or context.
int dfu_qvit_get_data(DFU_Handle* handle, uint8_t selector, uint8_t* buffer, int length,
                      unsigned timeout_ms = QVIT_TIMEOUT_MS);

// Vendor write (wValue = value, wIndex = index, no data). Returns the
// transfer's result (0 or a negative libusb error; LIBUSB_ERROR_NO_DEVICE
// without an open handle, LIBUSB_ERROR_INVALID_PARAM for a NULL handle).
int dfu_qvit_set_data(DFU_Handle* handle, uint16_t value, uint16_t index);

// The key handshake; true only when the device accepted the token. A NULL
// handle, an open failure, a failed or short key read and a refused write
// are all refusals. Stops the message polling when capabilities 0x80 and
// 0xC0 are both present and the device accepted.
bool dfu_qvit_extension(DFU_Handle* handle);

// Reads the information block, rebuilds the capability word and runs the
// handshake. 0 when no capability is announced or the handshake succeeded;
// DFU_ERR_ARGUMENT for a NULL handle or context; the open's error; the read's
// result when it is not 32 bytes; kDfuErrHandshake when the handshake was
// refused.
int dfu_qvit_get_dev_info(DFU_Handle* handle);
