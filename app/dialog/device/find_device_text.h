// The value of /find_device: "vid:pid:bcd", three hexadecimal numbers of up
// to 16 bits each (an empty part is 0, "any").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct FindDeviceIds {
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t bcd = 0;
};

// nullopt when the text does not have exactly three parts or a part is no
// 16-bit hex number (too long, a wrong character, above 0xFFFF); *why then
// says which.
std::optional<FindDeviceIds> ParseFindDeviceText(std::string_view text, std::string* why = nullptr);

}  // namespace tarnwick
