// The library's one camera and the sessions that hold it.
//
// init() opens a session: the first opens the camera (and a libusb context of
// the library's own); later ones share it, or move every session to a newly
// opened camera when other ids are asked for or the camera re-enumerated.
// uninit() ends one session; the last closes the camera and the context.
// Every request exchange runs under one mutex, so users on several threads
// never interleave a command with another command's answer.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "camera/camera_link.h"
#include "camera/camera_protocol.h"

namespace qcam {

inline constexpr unsigned kRequestTimeoutMs = 2000;
inline constexpr unsigned kFlashTimeoutMs = 5000;

class CameraSessions {
public:
    static CameraSessions& instance();

    int init(uint16_t vid, uint16_t pid);
    int uninit();

    // One command and its answer; on status 0 the answer's data fills `data`
    // exactly. Returns 0, the camera's status, or a kCamErr* code.
    int exchange(camproto::Command command, std::span<uint8_t> data, unsigned timeout_ms = kRequestTimeoutMs);
    // A command whose answer is not read (the reset); the camera counts as
    // gone afterwards.
    int send_reset();
    // Raw controls. get_control stores the byte count read in *got.
    int get_control(uint8_t selector, std::span<uint8_t> out, uint32_t* got);
    int set_control(uint8_t selector, std::span<const uint8_t> data);

private:
    CameraSessions() = default;
    int usable_link_locked() const;
    int map_usb_error(int usb_error) const;

    mutable std::mutex mutex_;
    UsbContext context_;
    std::unique_ptr<CameraLink> link_;
    int users_ = 0;
    uint8_t sequence_ = 0;
};

}  // namespace qcam
