// platform/devices: system identity texts of attached USB devices, in place
// of the SetupAPI / Configuration Manager device-interface lookup.
//
// Linux mechanism: libudev over sysfs (the umockdev testbed's sysfs in
// tests). A USB device is the sysfs entry of subsystem "usb", devtype
// "usb_device", named "<bus>-<port>[.<port>...]" (root hubs: "usb<bus>").
//
// The texts of one device, derived from its own sysfs entry:
//  - instance id:   "USB\VID_%04X&PID_%04X\<instance>", the ids from the
//                   idVendor / idProduct attributes (or the device descriptor
//                   in "descriptors"); <instance> is "<depth>&<hub>&0&<port>":
//                   depth = number of ports in the name, hub = 8 lower-case
//                   hex digits of the FNV-1a hash of the parent's sysfs name,
//                   port = the device's port on that parent (unpadded). Root
//                   hubs: "0&<hash of their own name>&0&0". The instance is
//                   unique per physical port, so two identical cameras differ.
//  - instance key:  the second "&" field of <instance> (the hub hash).
//  - location:      "Port_#%04u.Hub_#%04u": the port and the parent hub's
//                   device number (devnum attribute; 0 when unknown).
//  - friendly name: the "product" attribute (the product string), or empty.
//  - grandparent's id: the instance id of the parent's parent USB device,
//                   found by sysfs name ("1-4.2" -> "1-4" -> "usb1"); empty
//                   when there is none.
// The device-interface path of the DFU interface class is
// "\\?\usb#vid_%04x&pid_%04x#<instance>#{eec8cbeb-475c-4bd0-b77e-7e1da6f7fa80}"
// (lower case); match_device_path_ids of the library pairs it with the
// instance id.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace zelm::devices {

struct DeviceInterfaceTexts {
    std::string location;
    std::string instance_key;
    std::string friendly_name;
    std::string instance_id;
    std::string grandparent_id;
    std::string interface_path;  // the device-interface path, for path filters
};

constexpr uint32_t kFound = 0;
constexpr uint32_t kEnumerationError = 1;     // the walk ended in an error
constexpr uint32_t kNoMoreItems = 259;        // no device matched
constexpr uint32_t kCannotList = 0x80070006;  // the device list could not be made

}  // namespace zelm::devices

// Finds the USB device with the given ids (0 = any) and, when sysfs_name is
// non-empty, with that sysfs name (the library's port path, "1-4.2"), and
// fills out with its texts. When several devices match without a name, the
// last one enumerated wins. Returns kFound, kNoMoreItems, kEnumerationError
// or kCannotList; out is only written on kFound. Thread-safe (own udev
// context per call).
uint32_t FindDeviceInterfacePaths(uint16_t vendor, uint16_t product, uint16_t release,
                                  const std::string& sysfs_name, zelm::devices::DeviceInterfaceTexts& out);

// ---------------------------------------------------------------------------
// Arrival and removal of USB devices (RegisterDeviceNotification in its place)
// ---------------------------------------------------------------------------
// Linux mechanism: a libudev monitor on the "udev" netlink source, filtered
// to subsystem "usb", devtype "usb_device" (in tests the umockdev testbed's
// uevents reach it the same way).
namespace zelm::devices {

struct UsbDeviceEvent {
    enum class Kind { kArrival, kRemoval };
    Kind kind = Kind::kArrival;
    std::string sysfs_path;  // the device's sysfs path
    uint16_t vendor = 0;     // idVendor / idProduct when the event carries them, else 0
    uint16_t product = 0;
};

// Contract:
// - start(callback) opens the monitor and starts its thread; it returns null
//   (and starts nothing) when the monitor cannot be made.
// - The callback runs on the monitor's own thread, once per "add" (arrival)
//   or "remove" (removal) event of a USB device, in the order received;
//   other actions (bind, change, ...) and interfaces are not reported. It
//   must not block for long and must not destroy the monitor; callers hand
//   the event on (the view posts it to the UI thread).
// - Events of devices that existed before start are not reported.
// - The destructor stops the thread and joins it: once it returns, no
//   callback is running or will run. Destroy it on any thread other than
//   the monitor's own (never from inside the callback).
class UsbDeviceMonitor {
public:
    using Callback = std::function<void(const UsbDeviceEvent&)>;
    static std::unique_ptr<UsbDeviceMonitor> start(Callback callback);
    ~UsbDeviceMonitor();
    UsbDeviceMonitor(const UsbDeviceMonitor&) = delete;
    UsbDeviceMonitor& operator=(const UsbDeviceMonitor&) = delete;

private:
    struct State;
    explicit UsbDeviceMonitor(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace zelm::devices
