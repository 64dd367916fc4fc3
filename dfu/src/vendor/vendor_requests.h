// The camera's vendor control requests and their selectors. The simulated
// camera of the tests answers the same constants.
#pragma once

#include <cstdint>

namespace vendor {

constexpr uint8_t kRequestRead = 0x1A;   // bmRequestType 0x80, wValue = selector
constexpr uint8_t kRequestWrite = 0x1B;  // bmRequestType 0x00, wValue = selector, wIndex = value

constexpr uint16_t kSelectorFwStatus = 0x00;  // 1 byte
constexpr uint16_t kSelectorKey80 = 0x80;     // 2 key bytes
constexpr uint16_t kSelectorKey81 = 0x81;     // 2 key bytes
constexpr uint16_t kSelectorMessages = 0xC0;  // 256-byte message FIFO
constexpr uint16_t kSelectorDevInfo = 0xF2;   // 32-byte device-information block

constexpr int kDevInfoSize = 32;
constexpr int kDevInfoCodeCount = 24;  // byte 24: number of extension codes
constexpr int kDevInfoCodes = 25;      // codes follow from byte 25
constexpr int kDevInfoMaxCodes = 7;

// Extension codes of the information block.
constexpr uint8_t kCode80 = 0x80;
constexpr uint8_t kCode81 = 0x81;
constexpr uint8_t kCodeC0 = 0xC0;
constexpr uint8_t kCodeC1 = 0xC1;

// One-byte handshake seeds: token = seed ^ key[0] ^ key[1].
constexpr uint8_t kSeed80 = 0x5A;
constexpr uint8_t kSeed81 = 0xA7;

}  // namespace vendor
