// The device-information record the result files read: four ids, three
// texts, one value and one more text, in that order. Copies copy every field.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

struct DeviceInfoRecord {
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t bcd = 0;
    uint16_t sub = 0;
    std::string manufacturer;
    std::string product;
    std::string serial;
    uint32_t value = 0;
    std::string text;

    friend bool operator==(const DeviceInfoRecord&, const DeviceInfoRecord&) = default;
};

}  // namespace tarnwick
