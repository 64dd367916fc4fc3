/*
 * Posts progress messages to another process's window, which is an abstract Unix datagram socket
 * named from the user id and the window number. A poster opens one non-blocking socket when built,
 * and each Post packs its three words into a single 12-byte datagram sent to that name.
 */
#include "panes/progress_window.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdio>
#include <cstring>

std::string ProgressWindowAddress(uint32_t window, unsigned uid) {
    char name[64];
    // Window 0x1a for uid 1000 gives "tarnwick-1000-wnd-1a".
    std::snprintf(name, sizeof name, "tarnwick-%u-wnd-%x", uid, window);
    return name;
}

ProgressWindowPoster::ProgressWindowPoster(uint32_t window) : window_(window) {
    // Window 0 opens no socket, so Post returns false at once.
    if (window_ != 0) fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

ProgressWindowPoster::~ProgressWindowPoster() = default;

bool ProgressWindowPoster::Post(uint32_t message, uint32_t wParam, int32_t lParam) const {
    if (window_ == 0 || !fd_) return false;
    std::string name = ProgressWindowAddress(window_, ::getuid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (name.size() + 1 > sizeof addr.sun_path) return false;
    // sun_path[0] stays zero from addr{}, which puts the name in the abstract namespace; the
    // length counts that NUL but no terminator.
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());

    std::array<uint8_t, 12> record{};
    const uint32_t words[3] = {message, wParam, static_cast<uint32_t>(lParam)};
    for (size_t w = 0; w < 3; ++w) {
        // Each word is written low byte first, whatever the host's byte order.
        for (size_t b = 0; b < 4; ++b) record[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
    }
    ssize_t sent = ::sendto(fd_.get(), record.data(), record.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                            reinterpret_cast<const sockaddr*>(&addr), len);
    return sent == static_cast<ssize_t>(record.size());
}
