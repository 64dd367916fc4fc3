/*
 * Builds hub-class device and configuration descriptors on each request, taking the product id
 * from whether the hub is a root hub. It answers a fixed set of requests: the device and
 * configuration descriptors, GET_STATUS with two zero bytes, and SET_CONFIGURATION with a bare
 * acknowledgement.
 */
#include "sim/hub.h"

#include "sim/camera_config.h"
#include "sim/descriptors.h"

namespace sim {

namespace {

constexpr uint16_t kRootHubProductId = 0x0002;
constexpr uint16_t kHubProductId = 0x0003;

std::vector<uint8_t> hub_device(bool root) {
    desc::DeviceFields f;
    f.bDeviceClass = 0x09;
    f.idVendor = kSimVendorId;
    f.idProduct = root ? kRootHubProductId : kHubProductId;
    f.bcdDevice = 0x0100;
    return desc::device(f);
}

std::vector<uint8_t> hub_config() {
    desc::ConfigurationFields c;
    // 0xE0 sets the reserved bit 7, self-powered and remote wakeup; bMaxPower 0 draws nothing from
    // the bus.
    c.bmAttributes = 0xE0;
    c.bMaxPower = 0;
    desc::InterfaceFields i;
    i.bInterfaceClass = 0x09;
    // 0x81 with attributes 0x03 is interrupt IN endpoint 1.
    i.endpoints.push_back(desc::EndpointFields{0x81, 0x03, 4, 12});
    c.interfaces.push_back(i);
    return desc::configuration(c);
}

}  // namespace

Enumeration Hub::enumerate() {
    Enumeration e;
    e.device_descriptor = hub_device(root_);
    e.configurations.push_back(hub_config());
    e.product = root_ ? "Simulated root hub" : "Simulated hub";
    return e;
}

Reply Hub::control(const ControlRequest& r) {
    const Setup& s = r.setup;
    if (s.bmRequestType == 0x80 && s.bRequest == 0x06) {
        switch (s.wValue >> 8) {
            case desc::kDevice:
                return Reply::in(hub_device(root_));
            case desc::kConfiguration:
                // Only configuration index 0 exists; any other index stalls.
                if ((s.wValue & 0xFF) == 0) return Reply::in(hub_config());
                return Reply::stall();
            default:
                return Reply::stall();
        }
    }
    // The mask 0x9F clears the type bits, so standard and class GET_STATUS to the device both get
    // two zero bytes.
    if ((s.bmRequestType & 0x9F) == 0x80 && s.bRequest == 0x00) return Reply::in({0, 0});
    // Acknowledged without storing the value; no GET_CONFIGURATION is answered, so it stalls.
    if (s.bmRequestType == 0x00 && s.bRequest == 0x09) return Reply::ack();
    return Reply::stall();
}

}  // namespace sim
