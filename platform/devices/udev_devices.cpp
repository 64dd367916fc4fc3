// FindDeviceInterfacePaths over libudev.
#include "devices/devices.h"

#include <libudev.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <vector>

#include "devices/sysfs_text.h"
#include "system/deleters.h"
#include "system/udev_deleters.h"

namespace {

using namespace zelm::devices;

using Udev = zelm::sys::UdevPtr<udev>;
using UdevEnumerate = zelm::sys::UdevPtr<udev_enumerate>;
using UdevDevice = zelm::sys::UdevPtr<udev_device>;

// A missing attribute reads as empty text.
std::string attribute(udev_device* d, const char* name) {
    const char* v = udev_device_get_sysattr_value(d, name);
    return trim_attribute(v ? v : "");
}

std::optional<uint16_t> hex_attribute(udev_device* d, const char* name) {
    const char* v = udev_device_get_sysattr_value(d, name);
    // Yields nullopt both for a missing attribute and for one that is not 1 to 4 hex digits, so
    // ids_from falls back to the descriptor in either case.
    if (!v) return std::nullopt;
    return parse_hex_attribute(v);
}

// The raw descriptors (device descriptor followed by the configurations).
std::vector<uint8_t> read_descriptors(udev_device* d) {
    std::vector<uint8_t> bytes;
    const char* syspath = udev_device_get_syspath(d);
    if (!syspath) return bytes;
    // The descriptors file sits in the device's own sysfs directory.
    std::string file = std::string(syspath) + "/descriptors";
    zelm::sys::FilePtr f(std::fopen(file.c_str(), "rb"));
    if (!f) return bytes;
    uint8_t chunk[4096];
    size_t n;
    // The size check comes after each fread, so reading stops once 1 MiB is held, and the buffer
    // stays under 1 MiB plus one 4096-byte chunk.
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0 && bytes.size() < (1u << 20))
        bytes.insert(bytes.end(), chunk, chunk + n);
    return bytes;
}

Ids read_ids(udev_device* d, const std::vector<uint8_t>& descriptors) {
    return ids_from(hex_attribute(d, "idVendor"), hex_attribute(d, "idProduct"),
                    hex_attribute(d, "bcdDevice"), descriptors);
}

UdevDevice by_name(udev* u, const std::string& name) {
    // An empty name, which parent_name gives for a root hub's parent, finds no device.
    if (name.empty()) return nullptr;
    return UdevDevice(udev_device_new_from_subsystem_sysname(u, "usb", name.c_str()));
}

std::string id_of_named(udev* u, const std::string& name) {
    UdevDevice d = by_name(u, name);
    if (!d) return {};
    // Builds the same instance id as texts_of does; here it is used for the grandparent.
    return instance_id(read_ids(d.get(), read_descriptors(d.get())), instance_of(name));
}

DeviceInterfaceTexts texts_of(udev* u, udev_device* d, const std::string& name, const Ids& ids) {
    DeviceInterfaceTexts t;
    std::string instance = instance_of(name);
    t.instance_id = instance_id(ids, instance);
    t.instance_key = second_field(instance);

    std::string parent = parent_name(name);
    unsigned hub = 0;
    // The parent's devnum attribute, parsed as decimal; a missing parent or attribute leaves 0.
    if (UdevDevice p = by_name(u, parent))
        hub = std::strtoul(attribute(p.get(), "devnum").c_str(), nullptr, 10);
    size_t dot = name.find_last_of(".-");
    // The port is the number after the last dot or dash: "1-4.2" gives port 2, and with a hub
    // devnum of 5 the location reads "Port_#0002.Hub_#0005".
    unsigned port = dot == std::string::npos ? 0 : std::strtoul(name.c_str() + dot + 1, nullptr, 10);
    char location[48];
    std::snprintf(location, sizeof location, "Port_#%04u.Hub_#%04u", port, hub);
    t.location = location;

    t.friendly_name = attribute(d, "product");
    // The parent of the parent: for "1-4.2" that is "usb1"; for "1-4" it is "", and the id stays
    // empty.
    t.grandparent_id = id_of_named(u, parent_name(parent));

    std::string lower;
    // The interface path carries the instance text in lower case, matching the lower-case vid and
    // pid in its head.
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
    // A failed scan counts as an enumeration error, unlike the setup failures above.
    if (udev_enumerate_scan_devices(e.get()) < 0) return kEnumerationError;

    std::optional<DeviceInterfaceTexts> found;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e.get())) {
        UdevDevice d(udev_device_new_from_syspath(u.get(), udev_list_entry_get_name(entry)));
        if (!d) continue;
        const char* sysname = udev_device_get_sysname(d.get());
        if (!sysname) continue;
        std::string name = sysname;
        // Interface entries of the usb subsystem have a colon in their sysname.
        if (name.find(':') != std::string::npos) continue;  // an interface, not a device
        if (!sysfs_name.empty() && name != sysfs_name) continue;

        std::vector<uint8_t> descriptors = read_descriptors(d.get());
        // Devices without a DFU interface descriptor are skipped before their ids are read.
        if (!has_dfu_interface(descriptors)) continue;
        Ids ids = read_ids(d.get(), descriptors);
        // A zero vendor, product or release matches any value.
        if ((vendor && vendor != ids.vendor) || (product && product != ids.product) ||
            (release && release != ids.release))
            continue;
        // Overwritten on each match, so without a sysfs name the last device enumerated is the one
        // returned; out stays untouched until the loop ends.
        found = texts_of(u.get(), d.get(), name, ids);
    }
    if (!found) return kNoMoreItems;
    out = std::move(*found);
    return kFound;
}
