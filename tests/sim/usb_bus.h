// A simulated USB bus on a umockdev testbed: the real, unmodified libusb of
// the process (and of the processes it starts) sees the attached devices.
//
// The process must run under umockdev-wrapper (LD_PRELOAD of the umockdev
// redirection library); UsbBus's constructor throws std::runtime_error
// otherwise. Only one UsbBus may exist at a time in a process.
//
// Operations (UsbBus):
//   attach(model, port)   adds the device at bus/port path (sysfs name
//       "1-4.2" for bus 1, ports {4,2}), creating the root hub "usb1" and the
//       intermediate hubs ("1-4") on first use, each a device in sysfs with a
//       node and descriptors, so libusb reports bus, port and port path.
//       Allocates the next free device number on that bus like the kernel
//       (1..127, wrapping). Sends an "add" uevent. Throws std::runtime_error
//       when the port is taken, the path is invalid or the bus is full.
//   unplug(dev)           the device leaves at once: pending transfers end
//       with LIBUSB_ERROR_NO_DEVICE, every later ioctl on an open handle fails
//       with ENODEV, sysfs entry and node are removed, "remove" uevent sent.
//   reenumerate(dev)      unplug, then enumerate again at the same port under
//       a new device number with the model's current descriptors.
//   settle()              waits until the unplugs and re-enumerations that
//       devices started themselves (a reset, a detach, a vanish fault) are
//       done. After settle() sysfs is final and the uevents are sent; libusb
//       of this process still needs to read them: see wait_for_device() in
//       sim/libusb_wait.h.
//   ~UsbBus()             unplugs every device, stops the worker thread and
//       frees the testbed. Destroy libusb contexts (libusb_exit) first.
//
// Device numbers and the reset: a device whose model answers Reenumerate to
// a USB reset makes USBDEVFS_RESET fail with ENODEV (libusb_reset_device:
// LIBUSB_ERROR_NOT_FOUND), as on real hardware; the ioctl returns only after
// the new instance is in sysfs, so it can be waited for right away.
//
// Threading: umockdev serves ioctls on its own thread; each UsbDevice guards
// its state (log, faults, URBs, model calls) with its own mutex. UsbBus
// methods may be called from any thread but not concurrently with each other
// or with the destructor. Per-request overhead is a few umockdev round trips;
// nothing is printed unless SIM_VERBOSE=1 is set in the environment.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/device_model.h"
#include "sim/faults.h"
#include "sim/request_log.h"

namespace sim {

struct PortPath {
    uint8_t bus = 1;
    std::vector<uint8_t> ports;  // from the root hub down; empty = the root hub itself

    // "1-4.2"; "usb1" for the root hub.
    std::string sysfs_name() const;
    bool operator==(const PortPath&) const = default;
};

class UsbBus;
struct DeviceSlot;  // internal state, defined in usb_device_slot.h

// One device plugged into a port. Stays valid while the bus lives, also
// after an unplug (then present() is false).
class UsbDevice {
public:
    const PortPath& port() const;
    DeviceModel& model() const;
    template <class M>
    M& model_as() const {
        return dynamic_cast<M&>(model());
    }

    bool present() const;  // enumerated right now
    uint8_t bus_number() const { return port().bus; }
    uint8_t device_number() const;   // current address; 0 while absent
    uint32_t enumerations() const;   // enumerations so far (1 after attach)
    std::string devnode() const;     // "/dev/bus/usb/001/005"; empty while absent
    std::string sysfs_path() const;  // "/sys/devices/usb1/1-4/1-4.2"

    RequestLog log() const;
    void clear_log();

    // Returns an id for fired(); rules stay until clear_faults().
    int inject(FaultRule rule);
    unsigned fired(int rule_id) const;  // how many requests the rule acted on
    void clear_faults();

    // Internal: the bus's state of this device.
    explicit UsbDevice(std::shared_ptr<DeviceSlot> slot);
    const std::shared_ptr<DeviceSlot>& slot() const { return slot_; }

private:
    std::shared_ptr<DeviceSlot> slot_;
};

class UsbBus {
public:
    UsbBus();
    ~UsbBus();
    UsbBus(const UsbBus&) = delete;
    UsbBus& operator=(const UsbBus&) = delete;

    // True when the umockdev preload library is active in this process.
    static bool mock_environment();

    UsbDevice& attach(std::shared_ptr<DeviceModel> model, const PortPath& port);
    void unplug(UsbDevice& device);
    void reenumerate(UsbDevice& device);
    void settle();

    // Devices attached through attach() (not the hubs), in attach order.
    std::vector<UsbDevice*> devices() const;
    // The testbed's root folder (sysfs lives under <root>/sys).
    std::string root_dir() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace sim
