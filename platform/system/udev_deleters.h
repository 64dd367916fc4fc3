// platform/system: deleters of the libudev objects (see deleters.h for the
// contract). The includer links libudev.
#pragma once

#include <libudev.h>

#include <memory>

namespace zelm::sys {

// One reference of each kind of object is dropped (udev_*_unref). A device
// got from udev_device_get_parent* is owned by its child and never goes into
// a UdevPtr.
struct UdevDeleter {
    void operator()(udev* u) const noexcept { udev_unref(u); }
    void operator()(udev_enumerate* e) const noexcept { udev_enumerate_unref(e); }
    void operator()(udev_device* d) const noexcept { udev_device_unref(d); }
    void operator()(udev_monitor* m) const noexcept { udev_monitor_unref(m); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

}  // namespace zelm::sys
