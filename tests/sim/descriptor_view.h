// Bounds-checked reading of descriptor bytes: what the bus needs to know
// about a device from the descriptors its model holds. Malformed input
// yields fewer entries or nullopt, never a read past the end.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace sim {

struct DeviceIds {
    uint16_t vid = 0, pid = 0, bcdDevice = 0;
    uint8_t cls = 0, bMaxPacketSize0 = 0, bNumConfigurations = 0;
};
std::optional<DeviceIds> device_ids(std::span<const uint8_t> device_descriptor);

struct InterfaceView {
    uint8_t number = 0, alternate = 0, cls = 0, subclass = 0, protocol = 0, iInterface = 0;
};
// Interface descriptors of one configuration descriptor (whole, wTotalLength bytes).
std::vector<InterfaceView> interfaces_of(std::span<const uint8_t> configuration);

}  // namespace sim
