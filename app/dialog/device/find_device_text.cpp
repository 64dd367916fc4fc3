#include "device/find_device_text.h"

#include "utilities.h"

namespace tarnwick {

std::optional<FindDeviceIds> ParseFindDeviceText(std::string_view text, std::string* why) {
    std::vector<std::string> parts = SplitString(text, ":");
    if (parts.size() != 3) {
        if (why) *why = "it has " + std::to_string(parts.size()) + " parts, not 3";
        return std::nullopt;
    }
    uint16_t values[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        int64_t v = ParseHex16(parts[i]);
        if (v < 0 || v > 0xFFFF) {
            if (why) *why = "part " + std::to_string(i + 1) + " \"" + parts[i] + "\" is no 16-bit hex number";
            return std::nullopt;
        }
        values[i] = static_cast<uint16_t>(v);
    }
    return FindDeviceIds{values[0], values[1], values[2]};
}

}  // namespace tarnwick
