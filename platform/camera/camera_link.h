// One open camera: finding it by its ids, its control interface, and the raw
// GET_CUR / SET_CUR requests of the camera protocol (camera_protocol.h).
// Not thread-safe by itself; CameraSessions serialises every use.
//
// The control interface is claimed while the link is open; a kernel driver
// that holds it (the video driver) is detached for the session and attached
// again when the link releases the interface. When the claim fails anyway,
// the requests go out unclaimed and fail with a transfer error where the
// kernel refuses them.
#pragma once

#include <libusb.h>

#include <cstdint>
#include <memory>
#include <span>

#include "system/usb_deleters.h"

namespace qcam {

using UsbContext = zelm::sys::UsbPtr<libusb_context>;
using UsbHandle = zelm::sys::UsbPtr<libusb_device_handle>;
using UsbDeviceList = zelm::sys::UsbPtr<libusb_device*>;

class CameraLink {
public:
    // Opens the first device with these ids whose active configuration has
    // the camera control interface; nullptr when none can be opened.
    static std::unique_ptr<CameraLink> open(libusb_context* context, uint16_t vid, uint16_t pid);

    uint16_t vid() const { return vid_; }
    uint16_t pid() const { return pid_; }

    // GET_CUR of the selector into out; the byte count read, or a negative
    // libusb error code.
    int get(uint8_t selector, std::span<uint8_t> out, unsigned timeout_ms);
    // SET_CUR of the selector; 0 or a negative libusb error code.
    int set(uint8_t selector, std::span<const uint8_t> data, unsigned timeout_ms);

    // False once a request found the camera gone, after a reset, or when the
    // device is no longer on the bus.
    bool alive(libusb_context* context) const;
    void mark_gone() { gone_ = true; }
    bool gone() const { return gone_; }

    CameraLink(UsbHandle handle, uint8_t interface, uint16_t vid, uint16_t pid);
    ~CameraLink();
    CameraLink(const CameraLink&) = delete;
    CameraLink& operator=(const CameraLink&) = delete;

private:
    UsbHandle handle_;
    bool claimed_ = false;
    uint8_t interface_;
    uint16_t vid_;
    uint16_t pid_;
    bool gone_ = false;
};

}  // namespace qcam
