// The value of /find_device: "vid:pid:bcd", three hexadecimal numbers of up
// to 16 bits each (an empty part is 0, "any").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

struct FindDeviceIds {
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t bcd = 0;
};

struct FindDeviceText {
    enum class Kind {
        kIds,            // three 16-bit numbers: ids
        kMalformedPart,  // three parts, one no 16-bit hex number: nothing to probe for
        kNotThreeParts,  // no probe at all
    };
    Kind kind = Kind::kNotThreeParts;
    FindDeviceIds ids;
    std::string why;  // for the two refusals: what is wrong
};

// Splits the text at ":". A part is malformed when it is too long, has a
// character that is no hex digit (a "0x" prefix included) or is above 0xFFFF.
FindDeviceText ParseFindDeviceText(std::string_view text);

}  // namespace tarnwick
