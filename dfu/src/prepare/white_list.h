// The application's white list: pairs of device ids (as the device reports
// them) and firmware-file ids that may be downloaded to each other. The
// library keeps the caller's two tables by pointer, not by copy; the caller
// keeps them alive while they are set.
#pragma once

#include <cstdint>

// One DeviceIdRecord: vendor, product, release, sub-version (u16 words).
constexpr uint32_t kDeviceIdRecordWords = 4;
// The application's tables hold 1000 words each; a larger count is clamped
// to them.
constexpr uint32_t kWhiteListMaxWords = 1000;

struct WhiteList {
    uint32_t count = 0;                // words in each table (clamped)
    const uint16_t* device = nullptr;  // DeviceIdRecord words of the devices
    const uint16_t* file = nullptr;    // DeviceIdRecord words of the files

    bool usable() const { return count > 0 && device && file; }
};

// Keeps the three values process-wide (the count clamped to
// kWhiteListMaxWords). Thread-safe.
void dfu_set_white_list(uint32_t word_count, const uint16_t* device, const uint16_t* file);
// The white list in effect.
WhiteList dfu_white_list();
