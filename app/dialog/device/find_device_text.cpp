/*
 * Turns the /find_device text into three 16-bit ids or into a refusal with its reason. The text is
 * split at ":" by SplitString, and each part is read by ParseHex16. A part is malformed when
 * ParseHex16 gives a negative value or one above 0xFFFF.
 */
#include "device/find_device_text.h"

#include "utilities.h"

namespace tarnwick {

FindDeviceText ParseFindDeviceText(std::string_view text) {
    FindDeviceText out;
    std::vector<std::string> parts = SplitString(text, ":");
    // Here kind keeps its default, kNotThreeParts, and only why is filled in.
    if (parts.size() != 3) {
        out.why = "it has " + std::to_string(parts.size()) + " parts, not 3";
        return out;
    }
    uint16_t values[3] = {};
    for (size_t i = 0; i < 3; ++i) {
        int64_t v = ParseHex16(parts[i]);
        // The first bad part ends the parse, and why names it by its 1-based number, as in "part 2
        // ...".
        if (v < 0 || v > 0xFFFF) {
            out.kind = FindDeviceText::Kind::kMalformedPart;
            out.why = "part " + std::to_string(i + 1) + " \"" + parts[i] + "\" is no 16-bit hex number";
            return out;
        }
        values[i] = static_cast<uint16_t>(v);
    }
    out.kind = FindDeviceText::Kind::kIds;
    out.ids = FindDeviceIds{values[0], values[1], values[2]};
    return out;
}

}  // namespace tarnwick
