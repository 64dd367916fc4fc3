// The sysfs and udev texts that the device and hidraw layers read:
// id attributes and properties, the raw descriptors file, sysfs device
// names and HID_ID. The first byte picks the parser.
//
// Checks: a parsed id prints back ("%04x") to the same id, and only texts
// of 1 to 4 hex digits parse; a DFU interface found in a descriptor list
// stays found with more bytes behind it, and ids come from the descriptor
// only where the attribute is missing; a name's parents end at "" within
// its length, each one shorter; an instance has four "&" fields with an
// 8-digit hub; a parsed HID_ID prints back to the same fields.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "devices/sysfs_text.h"
#include "hid/hid_id.h"

using namespace zelm::devices;

namespace {

bool hex_digits(std::string_view s) {
    if (s.empty() || s.size() > 4) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

void check_ids(std::string_view text) {
    const auto a = parse_hex_attribute(text);
    if (a.has_value() != hex_digits(trim_attribute(text))) std::abort();
    const uint16_t p = parse_hex_property(text);
    for (const auto& value : {a.value_or(0), p}) {
        char again[8];
        std::snprintf(again, sizeof again, "%04x\n", value);
        if (parse_hex_attribute(again) != value || parse_hex_property(again) != value) std::abort();
    }
}

void check_descriptors(const std::vector<uint8_t>& bytes, uint8_t which) {
    const bool dfu = has_dfu_interface(bytes);
    std::vector<uint8_t> longer = bytes;
    longer.insert(longer.end(), {9, 4, 0, 0, 1, 0xFE, 1, 0, 0});
    if (dfu && !has_dfu_interface(longer)) std::abort();
    const std::optional<uint16_t> given = which & 1 ? std::optional<uint16_t>(0xABCD) : std::nullopt;
    const Ids ids = ids_from(given, given, given, bytes);
    if (given && (ids.vendor != *given || ids.product != *given || ids.release != *given)) std::abort();
    if (!given && (bytes.size() < 18 || bytes[1] != 1) && (ids.vendor | ids.product | ids.release) != 0)
        std::abort();
}

void check_name(const std::string& name) {
    std::string at = name;
    for (size_t steps = 0; !at.empty(); ++steps) {
        const std::string parent = parent_name(at);
        if (steps > name.size() + 1 || (!parent.empty() && parent.size() >= at.size() + 3)) std::abort();
        at = parent;
    }
    const std::string instance = instance_of(name);
    size_t fields = 1;
    for (char c : instance) fields += c == '&';
    if (fields < 4 || second_field(instance).size() != 8) std::abort();
    const std::string id = instance_id({1, 2, 3}, instance);
    if (id.rfind("USB\\VID_0001&PID_0002\\", 0) != 0 || !id.ends_with(instance)) std::abort();
}

void check_hid_id(const std::string& text) {
    zelm::hid::DeviceInfo info;
    info.bus_type = 0xEEEE;
    if (!zelm::hid::parse_hid_id(text.c_str(), info)) {
        if (info.bus_type != 0xEEEE) std::abort();
        return;
    }
    char again[32];
    std::snprintf(again, sizeof again, "%04X:%08X:%08X", info.bus_type, info.vendor_id, info.product_id);
    zelm::hid::DeviceInfo back;
    if (!zelm::hid::parse_hid_id(again, back) || back.bus_type != info.bus_type ||
        back.vendor_id != info.vendor_id || back.product_id != info.product_id)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 4) {
        case 0:
            check_ids(text);
            break;
        case 1:
            check_descriptors(std::vector<uint8_t>(data + 1, data + size), data[0] >> 2);
            break;
        case 2:
            check_name(text);
            break;
        default:
            check_hid_id(text);
            break;
    }
    return 0;
}
