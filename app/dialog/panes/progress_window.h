// MSG_PROGRESS to the caller's window named by /msgwnd: the window the
// instance layer knows by that handle, one window message per post
// (message 0x6600, wParam 0, lParam the percent), so a caller's window reads
// progress and its other messages the same way.
#pragma once

#include <cstdint>

namespace tarnwick {

inline constexpr uint32_t MSG_PROGRESS = 0x6600;

class ProgressWindowPoster {
public:
    // window 0: no window; Post does nothing.
    explicit ProgressWindowPoster(uint32_t window = 0) : window_(window) {}

    // Sends one message without blocking; false when there is no window or
    // the message could not be sent (no receiver, full queue).
    bool Post(uint32_t message, uint32_t wParam, int32_t lParam) const;
    uint32_t Window() const { return window_; }

private:
    uint32_t window_;
};

}  // namespace tarnwick
