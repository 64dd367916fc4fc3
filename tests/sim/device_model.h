// The interface between the simulated USB bus and a simulated device.
//
// A DeviceModel is the physical device: it keeps its state across
// re-enumerations (a camera that detaches into DFU mode is the same model
// with another personality). The bus (usb_bus.h) owns the kernel side:
// sysfs entries, device nodes, URBs, uevents, the request log and faults.
//
// All operations are mandatory except disconnected(). The bus never calls
// two of them at once for one model: it holds that device's lock around
// every call. They run on the bus's handler thread (umockdev's ioctl worker),
// on the bus's worker thread, or on the thread that called a UsbBus method.
// A model whose state a test also touches guards that state itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/usb_types.h"

namespace sim {

// What the host learns when the device enumerates (and what sysfs shows).
struct Enumeration {
    std::vector<uint8_t> device_descriptor;            // as held (18 bytes for a sound one)
    std::vector<std::vector<uint8_t>> configurations;  // each as held, wTotalLength bytes
    uint8_t active_configuration = 1;                  // bConfigurationValue; 0 = unconfigured
    std::string manufacturer, product, serial;         // sysfs texts; empty = no attribute
    unsigned speed_mbps = 480;
};

enum class ResetOutcome {
    Stay,         // the device keeps its address; USBDEVFS_RESET succeeds
    Reenumerate,  // it comes back under a new address: the reset fails with ENODEV
                  // (libusb_reset_device gives LIBUSB_ERROR_NOT_FOUND)
    Vanish,       // it leaves the bus for good (also ENODEV)
    Fail,         // the reset fails with EIO (LIBUSB_ERROR_OTHER); the device stays as it was
};

class DeviceModel {
public:
    virtual ~DeviceModel() = default;

    // Called at each enumeration (attach, re-enumeration). Must not fail.
    virtual Enumeration enumerate() = 0;

    // One control request: GET_DESCRIPTOR and every class or vendor request,
    // and the standard requests the kernel sends for an ioctl
    // (SET_INTERFACE, SET_CONFIGURATION, CLEAR_FEATURE). Faults injected on
    // the bus are applied around this call. Must not block.
    virtual Reply control(const ControlRequest& request) = 0;

    // A USB port reset (USBDEVFS_RESET).
    virtual ResetOutcome reset() = 0;

    // Optional: the device has just left the bus (unplug, vanish, or the
    // first half of a re-enumeration).
    virtual void disconnected() {}
};

}  // namespace sim
