// A caller's window named by /msgwnd, for the tests: the instance layer's
// window of that handle, recording the messages arriving there.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "instance/instance.h"

namespace tarnwick {

class RecordingWindow {
public:
    explicit RecordingWindow(uint32_t window)
        : socket_(zelm::instance::WindowSocket::bind(zelm::instance::handle_window_name(window))) {}
    bool Bound() const { return static_cast<bool>(socket_); }
    // The next message as (message, wParam, lParam); message 0 when none.
    std::array<uint32_t, 3> Next() {
        const auto m = socket_.receive();
        if (!m) return {};
        return {m->message, m->wparam, m->lparam};
    }
    // The lParam of every message waiting (MSG_PROGRESS: the percents).
    std::vector<int32_t> Percents() {
        std::vector<int32_t> out;
        for (auto m = Next(); m[0] != 0; m = Next()) out.push_back(static_cast<int32_t>(m[2]));
        return out;
    }

private:
    zelm::instance::WindowSocket socket_;
};

}  // namespace tarnwick
