// The DFU class requests the simulated camera answers: request types and
// request codes.
#pragma once

#include <cstdint>

namespace sim::dfu_request {

constexpr uint8_t kOut = 0x21;  // host to device, class, interface
constexpr uint8_t kIn = 0xA1;   // device to host, class, interface

constexpr uint8_t kDetach = 0;
constexpr uint8_t kDnload = 1;
constexpr uint8_t kUpload = 2;
constexpr uint8_t kGetStatus = 3;
constexpr uint8_t kClrStatus = 4;
constexpr uint8_t kGetState = 5;
constexpr uint8_t kAbort = 6;

}  // namespace sim::dfu_request
