/*
 * Text and byte helpers for sysfs. They trim and parse hex id attributes, take ids from the raw
 * USB device descriptor, and walk the descriptor list for a DFU interface. They also turn a sysfs
 * device name into its parent's name and into the instance text. instance_of builds on parent_name
 * and on a 32-bit FNV-1a hash printed as eight hex digits, and instance_id and second_field then
 * format or split that text.
 */
#include "devices/sysfs_text.h"

#include <cctype>
#include <charconv>
#include <cstdio>

namespace zelm::devices {

namespace {

uint16_t le16(std::span<const uint8_t> b, size_t at) {
    // Little-endian, as USB descriptor fields are stored; the caller keeps at+1 in range.
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

// 1 to 4 hex digits and nothing else.
std::optional<uint16_t> hex16(std::string_view text) {
    if (text.empty() || text.size() > 4) return std::nullopt;
    uint16_t value = 0;
    // from_chars accepts no sign and no 0x prefix, the end check rejects trailing text, and at
    // most four digits keep the value inside uint16_t.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

uint32_t fnv1a(std::string_view s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        // Each byte is xored into the hash, which is then multiplied by the FNV prime, all modulo
        // 2^32.
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string hex8(uint32_t v) {
    char buf[9];
    // Eight lower-case digits plus the terminator fill buf exactly.
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

}  // namespace

std::string trim_attribute(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return std::string(text);
}

std::optional<uint16_t> parse_hex_attribute(std::string_view text) { return hex16(trim_attribute(text)); }

uint16_t parse_hex_property(std::string_view text) {
    // Only one line end is removed; any other trailing character makes hex16 fail and the result
    // 0.
    if (text.ends_with('\n')) text.remove_suffix(1);
    return hex16(text).value_or(0);
}

Ids ids_from(std::optional<uint16_t> vendor, std::optional<uint16_t> product, std::optional<uint16_t> release,
             std::span<const uint8_t> descriptors) {
    // Descriptor type 1 at byte 1 marks a device descriptor; its idVendor, idProduct and bcdDevice
    // sit at bytes 8, 10 and 12, all inside the 18 bytes required.
    const bool from_descriptor = descriptors.size() >= 18 && descriptors[1] == 1;
    Ids ids;
    ids.vendor = vendor ? *vendor : from_descriptor ? le16(descriptors, 8) : 0;
    ids.product = product ? *product : from_descriptor ? le16(descriptors, 10) : 0;
    ids.release = release ? *release : from_descriptor ? le16(descriptors, 12) : 0;
    return ids;
}

bool has_dfu_interface(std::span<const uint8_t> b) {
    size_t p = 0;
    while (p + 1 < b.size()) {
        const size_t len = b[p];
        if (len == 0) return false;
        // Type 4 is an interface descriptor, and bytes 5 and 6 are its class and subclass; p + 7
        // <= size keeps both reads inside the buffer.
        if (b[p + 1] == 4 && len >= 7 && p + 7 <= b.size() && b[p + 5] == 0xFE && b[p + 6] == 0x01)
            return true;
        // The walk steps by bLength; a zero length would loop forever, so it ends the walk above.
        p += len;
    }
    return false;
}

bool is_root_hub(std::string_view name) { return name.starts_with("usb"); }

std::string parent_name(std::string_view name) {
    if (is_root_hub(name)) return {};
    const size_t dash = name.find('-');
    if (dash == std::string_view::npos) return {};
    const size_t dot = name.rfind('.');
    // Only a dot after the dash separates hub ports: "1-4.2" gives "1-4", while "1-4" falls
    // through to "usb1".
    if (dot != std::string_view::npos && dot > dash) return std::string(name.substr(0, dot));
    return "usb" + std::string(name.substr(0, dash));
}

std::string instance_of(std::string_view name) {
    if (is_root_hub(name)) return "0&" + hex8(fnv1a(name)) + "&0&0";
    const size_t dash = name.find('-');
    const std::string_view ports = dash == std::string_view::npos ? name : name.substr(dash + 1);
    unsigned depth = 1;
    // Depth is the number of ports: "1-4.2" has ports "4.2", one dot, so depth 2 and port "2",
    // giving "2&<hash of 1-4>&0&2".
    for (char c : ports)
        if (c == '.') ++depth;
    const size_t dot = ports.rfind('.');
    const std::string_view port = dot == std::string_view::npos ? ports : ports.substr(dot + 1);
    return std::to_string(depth) + "&" + hex8(fnv1a(parent_name(name))) + "&0&" + std::string(port);
}

std::string instance_id(const Ids& ids, std::string_view instance) {
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", ids.vendor, ids.product);
    return head + std::string(instance);
}

std::string second_field(std::string_view instance) {
    const size_t a = instance.find('&');
    if (a == std::string_view::npos) return {};
    const size_t b = instance.find('&', a + 1);
    return std::string(
        instance.substr(a + 1, b == std::string_view::npos ? std::string_view::npos : b - a - 1));
}

}  // namespace zelm::devices
