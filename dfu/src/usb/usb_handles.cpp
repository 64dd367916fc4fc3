/*
 * Opens and closes libusb device handles, releasing message polling first.
 */
#include "usb/usb_handles.h"

#include "vendor/message_polling.h"

void UsbHandleCloser::operator()(libusb_device_handle* h) const {
    // Release comes before close, so polling never reads through a closed handle.
    dfu_qvit_release_device(h);
    libusb_close(h);
}

int usb_open(libusb_device* dev, UsbDeviceHandle& out) {
    libusb_device_handle* h = nullptr;
    int r = libusb_open(dev, &h);
    if (r == 0) out.reset(h);
    return r;
}
