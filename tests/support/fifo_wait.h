// Runs a call that is given a FIFO and tells whether it ended without
// waiting on it. A call that still runs after the limit is set free (the
// FIFO is opened from the other side until the call ends: a blocked reader
// then meets the end of the data, a blocked writer a reader that leaves), so
// that a test fails instead of hanging.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

namespace zelm::test {

inline bool ends_without_waiting(const std::function<void()>& call, const std::filesystem::path& fifo,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(limit) == std::future_status::ready) {
        done.get();
        return true;
    }
    ::signal(SIGPIPE, SIG_IGN);  // a writer set free must not end the test
    while (done.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        // The system call itself: a preloaded open() wrapper (umockdev's)
        // may hold a lock while the call waits in it.
        const int fd =
            static_cast<int>(::syscall(SYS_openat, AT_FDCWD, fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        std::array<char, 4096> drain{};
        for (int i = 0; i < 10 && fd >= 0; ++i) {
            while (::read(fd, drain.data(), drain.size()) > 0) {}
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done.get();
    return false;
}

}  // namespace zelm::test
