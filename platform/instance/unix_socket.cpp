// Window messages on Unix datagram sockets bound in the private folder.
#include "instance.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "folder_internal.h"
#include "system/system.h"
#include "system/unique_fd.h"

namespace zelm::instance {

namespace {

constexpr uint8_t kMagic[4] = {'T', 'W', 'M', '1'};

void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(std::span<const uint8_t> in, size_t at) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(in[at + i]) << (8 * i);
    return v;
}

// The address of a name in the folder open at `folder_fd`, reached through
// the descriptor; false when it does not fit a socket address.
bool make_address(int folder_fd, std::string_view name, sockaddr_un& addr, socklen_t& len) {
    addr = {};
    addr.sun_family = AF_UNIX;
    const std::string text = detail::path_in(folder_fd, name);
    if (text.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, text.data(), text.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + text.size() + 1);
    return true;
}

// The folder of window `name` and the address of its socket there, or
// nullptr with *error set (as window_path's; ENAMETOOLONG when the address
// does not fit).
std::shared_ptr<const detail::CheckedFolder> window_address(std::string_view name, sockaddr_un& addr,
                                                            socklen_t& len, int* error) {
    auto folder = detail::window_folder(name, error);
    if (folder && !make_address(folder->fd.get(), name, addr, len)) {
        if (error) *error = ENAMETOOLONG;
        return nullptr;
    }
    return folder;
}

int connect_errno(const sockaddr_un& addr, socklen_t len) {
    zelm::sys::UniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!probe) return errno;
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0 ? 0 : errno;
}

// Removes every socket of this user in the folder (open at `dir`) that
// nothing receives at any more: its process ended without removing it.
// Called with the folder locked, so no other process of ours binds in it
// meanwhile, and a bound socket is live until its path is removed.
void sweep_dead_sockets(int dir) {
    const int listing = ::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) return;
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        ::close(listing);
        return;
    }
    std::vector<std::string> dead;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode) ||
            st.st_uid != ::getuid())
            continue;
        sockaddr_un addr;
        socklen_t len = 0;
        if (make_address(dir, name, addr, len) && connect_errno(addr, len) == ECONNREFUSED)
            dead.push_back(name);
    }
    ::closedir(entries);
    for (const std::string& name : dead) ::unlinkat(dir, name.c_str(), 0);
}

// Holds flock on the folder (open at `dir`) while a window binds in it:
// through an open file of its own, so that threads exclude each other too.
zelm::sys::UniqueFd lock_folder(int dir) {
    zelm::sys::UniqueFd locked(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!locked) return {};
    while (::flock(locked.get(), LOCK_EX) != 0)
        if (errno != EINTR) return {};
    return locked;
}

}  // namespace

std::optional<std::vector<uint8_t>> encode_message(const WindowMessage& m) {
    if (m.copy_data.size() > kMaxDatagram - kHeaderSize) return std::nullopt;
    std::vector<uint8_t> out(kHeaderSize + m.copy_data.size());
    std::memcpy(out.data(), kMagic, sizeof kMagic);
    put32(out, 4, m.message);
    put32(out, 8, m.wparam);
    put32(out, 12, m.lparam);
    put32(out, 16, m.copy_kind);
    put32(out, 20, static_cast<uint32_t>(m.copy_data.size()));
    std::copy(m.copy_data.begin(), m.copy_data.end(), out.begin() + kHeaderSize);
    return out;
}

std::optional<WindowMessage> decode_message(std::span<const uint8_t> d) {
    if (d.size() < kHeaderSize || d.size() > kMaxDatagram) return std::nullopt;
    if (std::memcmp(d.data(), kMagic, sizeof kMagic) != 0) return std::nullopt;
    const uint32_t count = get32(d, 20);
    if (count != d.size() - kHeaderSize) return std::nullopt;
    WindowMessage m;
    m.message = get32(d, 4);
    m.wparam = get32(d, 8);
    m.lparam = get32(d, 12);
    m.copy_kind = get32(d, 16);
    m.copy_data.assign(d.begin() + kHeaderSize, d.end());
    return m;
}

// --- WindowSocket ------------------------------------------------------------

WindowSocket::~WindowSocket() { close(); }

WindowSocket::WindowSocket(WindowSocket&& other) noexcept
    : fd_(std::move(other.fd_)),
      path_(std::exchange(other.path_, {})),
      dev_(other.dev_),
      ino_(other.ino_),
      owner_pid_(std::exchange(other.owner_pid_, 0)),
      slot_(std::exchange(other.slot_, -1)),
      accepted_uid_(other.accepted_uid_),
      dropped_(std::exchange(other.dropped_, 0)) {}

WindowSocket& WindowSocket::operator=(WindowSocket&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::move(other.fd_);
        path_ = std::exchange(other.path_, {});
        dev_ = other.dev_;
        ino_ = other.ino_;
        owner_pid_ = std::exchange(other.owner_pid_, 0);
        slot_ = std::exchange(other.slot_, -1);
        accepted_uid_ = other.accepted_uid_;
        dropped_ = std::exchange(other.dropped_, 0);
    }
    return *this;
}

void WindowSocket::close() {
    // The path is removed only while it is still the socket file bound here
    // (the folder may have been emptied and the name bound by another copy),
    // and unless remove_own_windows has removed it already; a forked child
    // leaves it to its parent.
    if (fd_ && !path_.empty() && owner_pid_ == ::getpid()) {
        const bool ours = slot_ < 0 || detail::release_bound_path(slot_);
        if (ours) detail::remove_if_same(path_.c_str(), dev_, ino_);
    }
    slot_ = -1;
    fd_.reset();
    path_.clear();
}

WindowSocket WindowSocket::bind(std::string_view name, int* error) {
    int failure = 0;
    auto report = [&](int code) {
        if (error) *error = code;
        return WindowSocket();
    };
    sockaddr_un addr;
    socklen_t len = 0;
    const auto folder = window_address(name, addr, len, &failure);
    if (!folder) return report(failure);
    zelm::sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) return report(errno);
    const auto folder_lock = lock_folder(folder->fd.get());
    if (!folder_lock) return report(errno);
    sweep_dead_sockets(folder->fd.get());
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return report(errno);
    const std::string file(name);
    struct stat st {};
    if (::fstatat(folder->fd.get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return report(errno);
    if (error) *error = 0;
    WindowSocket s;
    s.fd_ = std::move(fd);
    s.path_ = folder->path / file;
    s.dev_ = st.st_dev;
    s.ino_ = st.st_ino;
    s.owner_pid_ = ::getpid();
    s.slot_ = detail::register_bound_path(s.path_, s.dev_, s.ino_);
    return s;
}

std::optional<WindowMessage> WindowSocket::receive() {
    if (!fd_) return std::nullopt;
    std::vector<uint8_t> buffer(kMaxDatagram);
    for (;;) {
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;  // nothing waits (EAGAIN) or the socket failed
        }
        bool same_user = false;
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_CREDENTIALS &&
                c->cmsg_len >= CMSG_LEN(sizeof(ucred))) {
                ucred cred;
                std::memcpy(&cred, CMSG_DATA(c), sizeof cred);
                same_user = cred.uid == accepted_uid_;
            }
        }
        std::optional<WindowMessage> m;
        if (same_user && !(msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
            m = decode_message(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(n)));
        if (m) return m;
        ++dropped_;
    }
}

bool post_message(std::string_view name, const WindowMessage& m) {
    const auto bytes = encode_message(m);
    if (!bytes) return false;
    sockaddr_un addr;
    socklen_t len = 0;
    const auto folder = window_address(name, addr, len, nullptr);
    if (!folder) return false;
    zelm::sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) return false;
    for (;;) {
        const ssize_t n = ::sendto(fd.get(), bytes->data(), bytes->size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&addr), len);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(bytes->size());
    }
}

bool window_exists(std::string_view name) {
    sockaddr_un addr;
    socklen_t len = 0;
    return window_address(name, addr, len, nullptr) && connect_errno(addr, len) == 0;
}

}  // namespace zelm::instance
