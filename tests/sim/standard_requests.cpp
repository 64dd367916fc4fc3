// Standard requests of the simulated camera: descriptors, configuration and
// alternate settings, status.
#include "sim/camera.h"

namespace sim {

namespace {

constexpr uint8_t kGetStatus = 0x00;
constexpr uint8_t kClearFeature = 0x01;
constexpr uint8_t kGetDescriptor = 0x06;
constexpr uint8_t kGetConfiguration = 0x08;
constexpr uint8_t kSetConfiguration = 0x09;
constexpr uint8_t kGetInterface = 0x0A;
constexpr uint8_t kSetInterface = 0x0B;

// Each role here gets the same four interface-recipient handlers. The table is keyed by role, so
// an interface of any other role stalls these requests.
constexpr Role kInterfaceRoles[] = {Role::Other, Role::CameraControl, Role::DfuRuntime, Role::Dfu};

// Stalls when the personality places no DFU functional descriptor; otherwise answers it for any
// descriptor index.
Reply functional(const CameraState& s) {
    if (s.personality().placement == FunctionalPlacement::Absent) return Reply::stall();
    return Reply::in(functional_descriptor(s));
}

Reply get_descriptor(CameraState& s, const ControlRequest& r) {
    // The high byte is the descriptor type and the low byte the index: 0x0200 asks for
    // configuration index 0.
    const uint8_t type = static_cast<uint8_t>(r.setup.wValue >> 8);
    const uint8_t index = static_cast<uint8_t>(r.setup.wValue & 0xFF);
    switch (type) {
        case desc::kDevice:
            return Reply::in(device_descriptor(s));
        case desc::kConfiguration: {
            auto configs = configuration_descriptors(s);
            // The index counts descriptors from 0 in the returned order, not by
            // bConfigurationValue.
            if (index >= configs.size()) return Reply::stall();
            return Reply::in(std::move(configs[index]));
        }
        case desc::kString: {
            // An index string_descriptor does not know gives nullopt, which stalls.
            auto d = string_descriptor(s, index);
            return d ? Reply::in(std::move(*d)) : Reply::stall();
        }
        case desc::kDfuFunctional:
            return functional(s);
        default:
            return Reply::stall();
    }
}

bool config_exists(const CameraState& s, uint16_t value) {
    // Value 0 is the unconfigured state and is always accepted.
    if (value == 0) return true;
    for (const auto& c : configuration_descriptors(s)) {
        // Byte 5 of a configuration descriptor is bConfigurationValue; the size check skips
        // descriptors too short to hold it.
        if (c.size() > 5 && c[5] == value) return true;
    }
    return false;
}

bool alternate_exists(const CameraState& s, uint8_t number, uint8_t alternate) {
    for (const auto& c : s.personality().configs) {
        // Only interfaces of the configuration now set are searched.
        if (c.value != s.configuration) continue;
        for (const auto& i : c.interfaces) {
            if (i.number == number && i.alternate == alternate) return true;
        }
    }
    return false;
}

}  // namespace

void install_standard_requests(CameraTables& t) {
    t.requests.add(0x80, kGetDescriptor, Role::Device, get_descriptor);
    // GET_STATUS to the device answers two zero bytes: bus-powered, no remote wakeup enabled.
    t.requests.add(0x80, kGetStatus, Role::Device, [](CameraState&, const ControlRequest&) {
        return Reply::in({0, 0});
    });
    // Endpoint GET_STATUS always reports no halt.
    t.requests.add(0x82, kGetStatus, Role::Device, [](CameraState&, const ControlRequest&) {
        return Reply::in({0, 0});
    });
    // CLEAR_FEATURE on an endpoint is acknowledged; no halt state is kept to clear.
    t.requests.add(0x02, kClearFeature, Role::Device,
                   [](CameraState&, const ControlRequest&) { return Reply::ack(); });
    t.requests.add(0x80, kGetConfiguration, Role::Device,
                   [](CameraState& s, const ControlRequest&) { return Reply::in({s.configuration}); });
    t.requests.add(0x00, kSetConfiguration, Role::Device, [](CameraState& s, const ControlRequest& r) {
        if (!config_exists(s, r.setup.wValue)) return Reply::stall();
        s.configuration = static_cast<uint8_t>(r.setup.wValue);
        // Clearing the map puts every interface back to setting 0, since GET_INTERFACE reports 0
        // for interfaces with no entry.
        s.alternates.clear();
        return Reply::ack();
    });
    for (Role role : kInterfaceRoles) {
        t.requests.add(0x81, kGetDescriptor, role, [](CameraState& s, const ControlRequest& r) {
            // Interface-recipient GET_DESCRIPTOR serves only the DFU functional descriptor; every
            // other type stalls.
            if ((r.setup.wValue >> 8) == desc::kDfuFunctional) return functional(s);
            return Reply::stall();
        });
        t.requests.add(0x81, kGetStatus, role, [](CameraState&, const ControlRequest&) {
            return Reply::in({0, 0});
        });
        t.requests.add(0x81, kGetInterface, role, [](CameraState& s, const ControlRequest& r) {
            auto it = s.alternates.find(static_cast<uint8_t>(r.setup.wIndex & 0xFF));
            // An interface never set reports alternate 0.
            return Reply::in({it == s.alternates.end() ? uint8_t{0} : it->second});
        });
        t.requests.add(0x01, kSetInterface, role, [](CameraState& s, const ControlRequest& r) {
            const auto number = static_cast<uint8_t>(r.setup.wIndex & 0xFF);
            // wValue above 0xFF is refused before the cast, so 0x0101 cannot truncate to alternate
            // 1.
            if (r.setup.wValue > 0xFF || !alternate_exists(s, number, static_cast<uint8_t>(r.setup.wValue))) {
                return Reply::stall();
            }
            // Kept per interface number until the next SET_CONFIGURATION clears the map.
            s.alternates[number] = static_cast<uint8_t>(r.setup.wValue);
            return Reply::ack();
        });
    }
}

}  // namespace sim
