/*
 * Builds port-path strings for libusb devices and compares two system device-id strings.
 * match_device_path_ids lowercases both inputs and reads vendor and product as the 4 hex digits
 * after "vid_" and "pid_". It takes the instance from after the last backslash of the instance id,
 * or from between the second and third '#' of the interface path. It then cuts a trailing "&000N"
 * from each instance and requires vendor, product and instance all to be equal.
 */
#include "usb/device_path.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

std::string get_path(libusb_device* dev) {
    if (!dev) return {};
    uint8_t ports[8];
    // libusb_get_port_numbers returns a negative error when 8 entries are too few for the device's
    // depth, which also gives an empty path.
    int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    if (n <= 0) return {};
    std::string path = std::to_string(libusb_get_bus_number(dev)) + "-" + std::to_string(ports[0]);
    for (int i = 1; i < n; ++i) path += "." + std::to_string(ports[i]);
    return path;
}

namespace {

constexpr size_t kMaxTail = 127;

std::string lowered(const char* text, size_t max_len) {
    std::string s;
    // Stops at the NUL or after max_len characters, whichever comes first, so longer ids are
    // compared by their first max_len characters only.
    for (size_t i = 0; text[i] && i < max_len; ++i)
        s += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return s;
}

// Reads the 4 hex digits after the first occurrence of key.
std::optional<unsigned> hex4_after(std::string_view s, std::string_view key) {
    size_t at = s.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    at += key.size();
    if (s.size() < at + 4) return std::nullopt;
    unsigned value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        char c = s[i];
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        // Callers pass lowered text, so letters are lowercase and c - 'a' + 10 gives 10..15; for
        // example "04b4" gives 0x04B4.
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
    }
    return value;
}

// Cuts an interface-number tail: "...&000N" at the very end.
std::string trimmed(std::string s) {
    size_t at = s.rfind("&000");
    // The tail is cut only when "&000" plus one hex digit ends the string: "abc&0002" becomes
    // "abc", while "abc&0002x" stays as it is.
    if (at != std::string::npos && at + 5 == s.size() && std::isxdigit(static_cast<unsigned char>(s[at + 4])))
        s.resize(at);
    return s;
}

struct ParsedId {
    unsigned vid;
    unsigned pid;
    std::string instance;
};

std::optional<ParsedId> parse_instance_id(const std::string& s) {
    auto vid = hex4_after(s, "vid_");
    auto pid = hex4_after(s, "pid_");
    if (!vid || !pid) return std::nullopt;
    size_t slash = s.rfind('\\');
    if (slash == std::string::npos) return std::nullopt;
    std::string tail = s.substr(slash + 1);
    // An instance id that ends in a backslash has an empty tail and does not parse.
    if (tail.empty() || tail.size() > kMaxTail) return std::nullopt;
    return ParsedId{*vid, *pid, trimmed(tail)};
}

std::optional<ParsedId> parse_interface_path(const std::string& s) {
    auto vid = hex4_after(s, "vid_");
    auto pid = hex4_after(s, "pid_");
    if (!vid || !pid) return std::nullopt;
    size_t first = s.find('#');
    size_t second = first == std::string::npos ? first : s.find('#', first + 1);
    size_t third = second == std::string::npos ? second : s.find('#', second + 1);
    if (third == std::string::npos) return std::nullopt;
    std::string field = s.substr(second + 1, third - second - 1);
    if (field.empty() || field.size() > kMaxTail) return std::nullopt;
    return ParsedId{*vid, *pid, trimmed(field)};
}

}  // namespace

bool match_device_path_ids(const char* instance_id, const char* interface_path) {
    if (!instance_id || !interface_path) return false;
    auto a = parse_instance_id(lowered(instance_id, 511));
    auto b = parse_interface_path(lowered(interface_path, 1023));
    return a && b && a->vid == b->vid && a->pid == b->pid && a->instance == b->instance;
}
