// platform/ui: the device changes that every view reports, from the USB
// device monitor of platform/devices. For the views' own files only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "devices/devices.h"
#include "ui/view.h"

namespace zelm::ui {

// Starts a monitor that hands each USB arrival and removal to `deliver` as a
// DeviceChange (kArrival or kRemoveComplete) of `interface_class` with the
// device's sysfs path. `deliver` runs on the monitor's thread, which ends
// when the monitor is destroyed. nullptr when the monitor cannot start.
inline std::unique_ptr<devices::UsbDeviceMonitor> start_device_change_monitor(
    std::string interface_class, std::function<void(DeviceChange)> deliver) {
    return devices::UsbDeviceMonitor::start(
        [cls = std::move(interface_class), deliver = std::move(deliver)](const devices::UsbDeviceEvent& e) {
            DeviceChange change;
            change.event = e.kind == devices::UsbDeviceEvent::Kind::kArrival ? device_event::kArrival
                                                                             : device_event::kRemoveComplete;
            change.interface_class = cls;
            change.device_path = e.sysfs_path;
            deliver(std::move(change));
        });
}

}  // namespace zelm::ui
