// FindDeviceInterfacePaths over libudev.
#include "devices/devices.h"

#include <libudev.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "system/deleters.h"
#include "system/udev_deleters.h"

namespace {

using namespace zelm::devices;

using Udev = zelm::sys::UdevPtr<udev>;
using UdevEnumerate = zelm::sys::UdevPtr<udev_enumerate>;
using UdevDevice = zelm::sys::UdevPtr<udev_device>;

std::string attribute(udev_device* d, const char* name) {
    const char* v = udev_device_get_sysattr_value(d, name);
    std::string s = v ? v : "";
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

std::optional<uint16_t> hex_attribute(udev_device* d, const char* name) {
    std::string s = attribute(d, name);
    if (s.empty() || s.size() > 4) return std::nullopt;
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 16);
    if (*end != '\0') return std::nullopt;
    return static_cast<uint16_t>(v);
}

// The raw descriptors (device descriptor followed by the configurations).
std::vector<uint8_t> read_descriptors(udev_device* d) {
    std::vector<uint8_t> bytes;
    const char* syspath = udev_device_get_syspath(d);
    if (!syspath) return bytes;
    std::string file = std::string(syspath) + "/descriptors";
    zelm::sys::FilePtr f(std::fopen(file.c_str(), "rb"));
    if (!f) return bytes;
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0 && bytes.size() < (1u << 20))
        bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

struct Ids {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t release = 0;
};

uint16_t le16(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

Ids read_ids(udev_device* d, const std::vector<uint8_t>& descriptors) {
    Ids ids;
    auto v = hex_attribute(d, "idVendor");
    auto p = hex_attribute(d, "idProduct");
    auto r = hex_attribute(d, "bcdDevice");
    bool from_descriptor = descriptors.size() >= 18 && descriptors[1] == 1;
    ids.vendor = v ? *v : from_descriptor ? le16(descriptors, 8) : 0;
    ids.product = p ? *p : from_descriptor ? le16(descriptors, 10) : 0;
    ids.release = r ? *r : from_descriptor ? le16(descriptors, 12) : 0;
    return ids;
}

// True when an interface descriptor of class 0xFE, subclass 1 (DFU) is present.
bool has_dfu_interface(const std::vector<uint8_t>& b) {
    size_t p = 0;
    while (p + 1 < b.size()) {
        size_t len = b[p];
        if (len == 0) return false;
        if (b[p + 1] == 4 && len >= 7 && p + 7 <= b.size() && b[p + 5] == 0xFE && b[p + 6] == 0x01)
            return true;
        p += len;
    }
    return false;
}

bool is_root_hub(const std::string& name) { return name.rfind("usb", 0) == 0; }

// "1-4.2" -> "1-4", "1-4" -> "usb1", "usb1" -> "".
std::string parent_name(const std::string& name) {
    if (is_root_hub(name)) return {};
    size_t dash = name.find('-');
    if (dash == std::string::npos) return {};
    size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > dash) return name.substr(0, dot);
    return "usb" + name.substr(0, dash);
}

uint32_t fnv1a(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s) {
        h ^= c;
        h *= 16777619u;
    }
    return h;
}

std::string hex8(uint32_t v) {
    char buf[9];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

std::string instance_of(const std::string& name) {
    if (is_root_hub(name)) return "0&" + hex8(fnv1a(name)) + "&0&0";
    size_t dash = name.find('-');
    std::string ports = dash == std::string::npos ? name : name.substr(dash + 1);
    unsigned depth = 1;
    for (char c : ports)
        if (c == '.') ++depth;
    size_t dot = ports.rfind('.');
    std::string port = dot == std::string::npos ? ports : ports.substr(dot + 1);
    return std::to_string(depth) + "&" + hex8(fnv1a(parent_name(name))) + "&0&" + port;
}

std::string instance_id(const Ids& ids, const std::string& instance) {
    char head[32];
    std::snprintf(head, sizeof head, "USB\\VID_%04X&PID_%04X\\", ids.vendor, ids.product);
    return head + instance;
}

std::string second_field(const std::string& instance) {
    size_t a = instance.find('&');
    if (a == std::string::npos) return {};
    size_t b = instance.find('&', a + 1);
    return instance.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

UdevDevice by_name(udev* u, const std::string& name) {
    if (name.empty()) return nullptr;
    return UdevDevice(udev_device_new_from_subsystem_sysname(u, "usb", name.c_str()));
}

std::string id_of_named(udev* u, const std::string& name) {
    UdevDevice d = by_name(u, name);
    if (!d) return {};
    return instance_id(read_ids(d.get(), read_descriptors(d.get())), instance_of(name));
}

DeviceInterfaceTexts texts_of(udev* u, udev_device* d, const std::string& name, const Ids& ids) {
    DeviceInterfaceTexts t;
    std::string instance = instance_of(name);
    t.instance_id = instance_id(ids, instance);
    t.instance_key = second_field(instance);

    std::string parent = parent_name(name);
    unsigned hub = 0;
    if (UdevDevice p = by_name(u, parent))
        hub = std::strtoul(attribute(p.get(), "devnum").c_str(), nullptr, 10);
    size_t dot = name.find_last_of(".-");
    unsigned port = dot == std::string::npos ? 0 : std::strtoul(name.c_str() + dot + 1, nullptr, 10);
    char location[48];
    std::snprintf(location, sizeof location, "Port_#%04u.Hub_#%04u", port, hub);
    t.location = location;

    t.friendly_name = attribute(d, "product");
    t.grandparent_id = id_of_named(u, parent_name(parent));

    std::string lower;
    for (char c : instance) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    char head[40];
    std::snprintf(head, sizeof head, "\\\\?\\usb#vid_%04x&pid_%04x#", ids.vendor, ids.product);
    t.interface_path = head + lower + "#{eec8cbeb-475c-4bd0-b77e-7e1da6f7fa80}";
    return t;
}

}  // namespace

uint32_t FindDeviceInterfacePaths(uint16_t vendor, uint16_t product, uint16_t release,
                                  const std::string& sysfs_name, DeviceInterfaceTexts& out) {
    Udev u(udev_new());
    if (!u) return kCannotList;
    UdevEnumerate e(udev_enumerate_new(u.get()));
    if (!e) return kCannotList;
    if (udev_enumerate_add_match_subsystem(e.get(), "usb") < 0) return kCannotList;
    if (udev_enumerate_scan_devices(e.get()) < 0) return kEnumerationError;

    std::optional<DeviceInterfaceTexts> found;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        UdevDevice d(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!d) continue;
        const char* sysname = udev_device_get_sysname(d.get());
        if (!sysname) continue;
        std::string name = sysname;
        if (name.find(':') != std::string::npos) continue;  // an interface, not a device
        if (!sysfs_name.empty() && name != sysfs_name) continue;

        std::vector<uint8_t> descriptors = read_descriptors(d.get());
        if (!has_dfu_interface(descriptors)) continue;
        Ids ids = read_ids(d.get(), descriptors);
        if ((vendor && vendor != ids.vendor) || (product && product != ids.product) ||
            (release && release != ids.release))
            continue;
        found = texts_of(u.get(), d.get(), name, ids);
    }
    if (!found) return kNoMoreItems;
    out = std::move(*found);
    return kFound;
}
