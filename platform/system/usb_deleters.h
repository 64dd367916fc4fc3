// platform/system: deleters of the libusb objects (see deleters.h for the
// contract). The includer links libusb.
#pragma once

#include <libusb.h>

#include <memory>

namespace zelm::sys {

// One overload per kind of object:
// - libusb_context: libusb_exit (after every handle and list of it is gone);
// - libusb_device: libusb_unref_device (one reference);
// - libusb_device_handle: libusb_close;
// - libusb_config_descriptor: libusb_free_config_descriptor;
// - a device list (libusb_device**): libusb_free_device_list, unreferencing
//   every device in it.
struct UsbDeleter {
    void operator()(libusb_context* c) const noexcept { libusb_exit(c); }
    void operator()(libusb_device* d) const noexcept { libusb_unref_device(d); }
    void operator()(libusb_device_handle* h) const noexcept { libusb_close(h); }
    void operator()(libusb_config_descriptor* c) const noexcept { libusb_free_config_descriptor(c); }
    void operator()(libusb_device** list) const noexcept { libusb_free_device_list(list, 1); }
};
template <class T>
using UsbPtr = std::unique_ptr<T, UsbDeleter>;

}  // namespace zelm::sys
