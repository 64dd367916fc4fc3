// Per-device deviations from the DFU standard.
#pragma once

#include <cstdint>

constexpr uint16_t QUIRK_POLLTIMEOUT = 1 << 0;   // GETSTATUS poll timeout is taken as 5 ms
constexpr uint16_t QUIRK_FORCE_DFU11 = 1 << 1;   // the device speaks DFU 1.1 whatever it says
constexpr uint16_t QUIRK_UTF8_SERIAL = 1 << 2;   // serial bytes are kept as they come
constexpr uint16_t QUIRK_DFUSE_LAYOUT = 1 << 3;  // DfuSe memory layout needs correcting
constexpr uint16_t QUIRK_DFUSE_LEAVE = 1 << 4;   // DfuSe leave request differs

constexpr uint32_t DEFAULT_POLLTIMEOUT = 5;

uint16_t get_quirks(uint16_t vendor, uint16_t product, uint16_t bcdDevice);
