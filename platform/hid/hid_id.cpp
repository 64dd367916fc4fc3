/*
 * Parses the kernel's colon-separated HID_ID text into bus type, vendor and product, writing info
 * only after all three hexadecimal fields parse and fit in 16 bits.
 */
#include "hid/hid_id.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace zelm::hid {

bool parse_hid_id(const char* text, DeviceInfo& info) {
    if (!text) return false;
    std::string_view rest(text);
    uint32_t fields[3] = {};
    for (int i = 0; i < 3; ++i) {
        const size_t colon = rest.find(':');
        std::string_view field = rest.substr(0, colon);
        if (field.empty()) return false;
        // from_chars takes no sign or prefix, and the end check refuses trailing text such as
        // "1g".
        auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), fields[i], 16);
        if (ec != std::errc() || end != field.data() + field.size()) return false;
        if (i < 2) {
            // E.g. "3:1" fails for a missing third field and "3:1:2:4" for an extra one.
            if (colon == std::string_view::npos) return false;
            rest.remove_prefix(colon + 1);
        } else if (colon != std::string_view::npos) {
            return false;
        }
    }
    if (fields[0] > 0xFFFF || fields[1] > 0xFFFF || fields[2] > 0xFFFF) return false;
    info.bus_type = static_cast<uint16_t>(fields[0]);
    info.vendor_id = static_cast<uint16_t>(fields[1]);
    info.product_id = static_cast<uint16_t>(fields[2]);
    return true;
}

}  // namespace zelm::hid
