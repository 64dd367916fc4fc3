/*
 * Keeps one process-wide camera link and its libusb context, counted by init and uninit, and runs
 * every request to the camera under one mutex. init opens or reuses the link. Each request method
 * checks the link through usable_link_locked before using it, and map_usb_error turns each USB
 * failure into a kCamErr code. Commands carry a one-byte sequence number counted across all
 * sessions, and exchange and send_reset share it.
 */
#include "camera/camera_sessions.h"

#include <vector>

#include "camera/camera_api.h"

namespace qcam {

CameraSessions& CameraSessions::instance() {
    // A function-local static, so its construction runs once even when several threads call
    // instance first.
    static CameraSessions sessions;
    return sessions;
}

int CameraSessions::init(uint16_t vid, uint16_t pid) {
    std::lock_guard lock(mutex_);
    // The link is reused only when a session already holds one to the same ids and it still
    // answers; a second init for that camera just counts another user.
    if (users_ > 0 && link_ && link_->vid() == vid && link_->pid() == pid && link_->alive(context_.get())) {
        ++users_;
        return kCamOk;
    }
    if (!context_) {
        libusb_context* raw = nullptr;
        if (libusb_init(&raw) != LIBUSB_SUCCESS || raw == nullptr) return kCamErrTransfer;
        context_.reset(raw);
    }
    auto link = CameraLink::open(context_.get(), vid, pid);
    if (!link) {
        // The context is dropped only when no session holds it; while sessions are open, the
        // earlier link and context stay in place.
        if (users_ == 0) context_.reset();
        return kCamErrNotFound;
    }
    // Replaces any earlier link, so every open session now talks to the new camera; users_ counts
    // this init on top of them.
    link_ = std::move(link);
    ++users_;
    return kCamOk;
}

int CameraSessions::uninit() {
    std::lock_guard lock(mutex_);
    if (users_ == 0) return kCamErrNotOpen;
    if (--users_ == 0) {
        // The link is released before the context it was opened on.
        link_.reset();
        context_.reset();
    }
    return kCamOk;
}

int CameraSessions::usable_link_locked() const {
    if (users_ == 0 || !link_) return kCamErrNotOpen;
    if (link_->gone()) return kCamErrNoDevice;
    return kCamOk;
}

int CameraSessions::map_usb_error(int usb_error) const {
    if (usb_error == LIBUSB_ERROR_NO_DEVICE) return kCamErrNoDevice;
    return kCamErrTransfer;
}

int CameraSessions::exchange(camproto::Command command, std::span<uint8_t> data, unsigned timeout_ms) {
    // Checked before the lock is taken, so an oversize span never reaches the camera.
    if (data.size() > camproto::kMaxData || command.payload.size() > camproto::kMaxPayload)
        return kCamErrInvalidArg;
    std::lock_guard lock(mutex_);
    if (const int r = usable_link_locked(); r != kCamOk) return r;
    // uint8_t wraps around: 255 is followed by 0.
    command.sequence = ++sequence_;
    const auto block = camproto::encode_command(command);
    int r = link_->set(camproto::kSelCommand, block, timeout_ms);
    if (r < 0) return map_usb_error(r);
    // Holds the answer header plus exactly the data the caller expects; the get may return fewer
    // bytes, and answer is cut to that count before decoding.
    std::vector<uint8_t> answer(camproto::kAnswerHeaderSize + data.size());
    r = link_->get(camproto::kSelAnswer, answer, timeout_ms);
    if (r < 0) return map_usb_error(r);
    answer.resize(static_cast<size_t>(r));
    const auto status = camproto::decode_answer(answer, command.opcode, command.sequence, data);
    if (!status) return kCamErrTransfer;
    return static_cast<int>(*status);
}

int CameraSessions::send_reset() {
    std::lock_guard lock(mutex_);
    if (const int r = usable_link_locked(); r != kCamOk) return r;
    camproto::Command command;
    command.opcode = camproto::kOpReset;
    command.sequence = ++sequence_;
    const int r = link_->set(camproto::kSelCommand, camproto::encode_command(command), kRequestTimeoutMs);
    // Called whether or not the command went out.
    link_->mark_gone();
    return r < 0 ? map_usb_error(r) : kCamOk;
}

int CameraSessions::get_control(uint8_t selector, std::span<uint8_t> out, uint32_t* got) {
    std::lock_guard lock(mutex_);
    if (const int r = usable_link_locked(); r != kCamOk) return r;
    const int r = link_->get(selector, out, kRequestTimeoutMs);
    if (r < 0) return map_usb_error(r);
    // An empty read counts as a transfer error, and *got is written only on success.
    if (r == 0) return kCamErrTransfer;
    *got = static_cast<uint32_t>(r);
    return kCamOk;
}

int CameraSessions::set_control(uint8_t selector, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex_);
    if (const int r = usable_link_locked(); r != kCamOk) return r;
    const int r = link_->set(selector, data, kRequestTimeoutMs);
    return r < 0 ? map_usb_error(r) : kCamOk;
}

}  // namespace qcam
