// A caller's window named by /msgwnd, for the tests: an abstract datagram
// socket at the window's address that records the messages arriving there.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "panes/progress_window.h"
#include "system/unique_fd.h"

class RecordingWindow {
public:
    explicit RecordingWindow(uint32_t window) : fd_(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        std::string name = ProgressWindowAddress(window, ::getuid());
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        bound_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&addr),
                        socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size())) == 0;
    }
    bool Bound() const { return bound_; }
    // The next message as (message, wParam, lParam); message 0 when none.
    std::array<uint32_t, 3> Next() {
        uint8_t buf[64];
        ssize_t n = ::recv(fd_.get(), buf, sizeof buf, MSG_DONTWAIT);
        std::array<uint32_t, 3> out{};
        if (n != 12) return out;
        for (int w = 0; w < 3; ++w) {
            for (int b = 0; b < 4; ++b) out[w] |= uint32_t(buf[w * 4 + b]) << (8 * b);
        }
        return out;
    }
    // The lParam of every message waiting (MSG_PROGRESS: the percents).
    std::vector<int32_t> Percents() {
        std::vector<int32_t> out;
        for (auto m = Next(); m[0] != 0; m = Next()) out.push_back(static_cast<int32_t>(m[2]));
        return out;
    }

private:
    zelm::sys::UniqueFd fd_;
    bool bound_ = false;
};
