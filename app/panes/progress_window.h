// MSG_PROGRESS to the caller's window named by /msgwnd. A window is an
// abstract Unix datagram socket of the same user, "@tarnwick-<uid>-wnd-<hex>"
// (the window number in lower-case hex); each message is one datagram of
// three little-endian 32-bit words: the message 0x6600, wParam (0) and
// lParam (the percent).
#pragma once

#include <cstdint>
#include <string>

#include "system/unique_fd.h"

inline constexpr uint32_t MSG_PROGRESS = 0x6600;

class ProgressWindowPoster {
public:
    // window 0: no window; Post does nothing.
    explicit ProgressWindowPoster(uint32_t window = 0);
    ~ProgressWindowPoster();
    ProgressWindowPoster(const ProgressWindowPoster&) = delete;
    ProgressWindowPoster& operator=(const ProgressWindowPoster&) = delete;

    // Sends one message without blocking; false when there is no window or
    // the datagram could not be sent (no receiver, full queue).
    bool Post(uint32_t message, uint32_t wParam, int32_t lParam) const;
    uint32_t Window() const { return window_; }

private:
    uint32_t window_;
    zelm::sys::UniqueFd fd_;
};

// The socket name of a window, without the leading NUL of the abstract
// namespace.
std::string ProgressWindowAddress(uint32_t window, unsigned uid);
