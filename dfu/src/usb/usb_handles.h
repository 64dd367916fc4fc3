// Owning wrappers for the libusb objects the library keeps.
#pragma once

#include <libusb-1.0/libusb.h>

#include <memory>

#include "system/usb_deleters.h"

using UsbContext = zelm::sys::UsbPtr<libusb_context>;
using UsbDeviceRef = zelm::sys::UsbPtr<libusb_device>;

inline UsbDeviceRef usb_ref_device(libusb_device* d) { return UsbDeviceRef(libusb_ref_device(d)); }

// Closing a handle first stops the message-polling thread when it reads
// through that handle, so the thread never uses a closed handle.
struct UsbHandleCloser {
    void operator()(libusb_device_handle* h) const;
};
using UsbDeviceHandle = std::unique_ptr<libusb_device_handle, UsbHandleCloser>;

// Opens dev; on success out holds the handle. Returns the libusb result.
int usb_open(libusb_device* dev, UsbDeviceHandle& out);

using UsbConfigDescriptor = zelm::sys::UsbPtr<libusb_config_descriptor>;

// The device list of a context; unreferences every device when it ends.
class UsbDeviceList {
public:
    explicit UsbDeviceList(libusb_context* ctx) {
        ssize_t n = libusb_get_device_list(ctx, &list_);
        count_ = n < 0 ? 0 : n;
        if (n < 0) list_ = nullptr;
    }
    ~UsbDeviceList() {
        if (list_) libusb_free_device_list(list_, 1);
    }
    UsbDeviceList(const UsbDeviceList&) = delete;
    UsbDeviceList& operator=(const UsbDeviceList&) = delete;

    libusb_device* const* begin() const { return list_; }
    libusb_device* const* end() const { return list_ ? list_ + count_ : list_; }
    ssize_t size() const { return count_; }

private:
    libusb_device** list_ = nullptr;
    ssize_t count_ = 0;
};
