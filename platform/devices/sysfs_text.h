// The texts of sysfs and udev that platform/devices reads, as plain
// functions over their bytes: attribute values, the raw descriptors file
// and the device names "<bus>-<port>[.<port>...]" / "usb<bus>".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelm::devices {

// An attribute's text without its trailing white space.
std::string trim_attribute(std::string_view text);

// A hexadecimal id attribute ("%04x" and a line end): 1 to 4 hex digits
// after trim_attribute; nullopt for anything else (a sign, "0x", a blank).
std::optional<uint16_t> parse_hex_attribute(std::string_view text);

// A hexadecimal udev property (VENDOR_ID-style): 1 to 4 hex digits, then
// at most a line end; 0 for anything else.
uint16_t parse_hex_property(std::string_view text);

struct Ids {
    uint16_t vendor = 0;
    uint16_t product = 0;
    uint16_t release = 0;
};

// The attributes' ids; one that is missing comes from the device
// descriptor at the start of `descriptors` (when it is one), else 0.
Ids ids_from(std::optional<uint16_t> vendor, std::optional<uint16_t> product, std::optional<uint16_t> release,
             std::span<const uint8_t> descriptors);

// True when a whole interface descriptor of class 0xFE, subclass 1 (DFU)
// lies in the descriptor list (walked by bLength, ending at a zero length).
bool has_dfu_interface(std::span<const uint8_t> descriptors);

// True for a root hub's name ("usb<bus>").
bool is_root_hub(std::string_view name);
// "1-4.2" -> "1-4", "1-4" -> "usb1", "usb1" -> "" (also for a name with no "-").
std::string parent_name(std::string_view name);
// "<depth>&<hub hash>&0&<port>" (see devices.h).
std::string instance_of(std::string_view name);
// "USB\VID_%04X&PID_%04X\<instance>".
std::string instance_id(const Ids& ids, std::string_view instance);
// The second "&" field of an instance text; empty when there is none.
std::string second_field(std::string_view instance);

}  // namespace zelm::devices
