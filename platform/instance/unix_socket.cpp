#include "instance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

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

// An abstract address: sun_path[0] = NUL, then the name (no terminator).
// False when the name does not fit.
bool make_address(std::string_view name, sockaddr_un& addr, socklen_t& len) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (name.empty() || name.size() + 1 > sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return true;
}

// A folder that only this user can write: a real folder (not a link), owned
// by the user, without group or other write permission.
bool private_folder(const std::filesystem::path& folder, bool require_0700) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return false;
    if (require_0700) return (st.st_mode & 077) == 0;
    return (st.st_mode & 022) == 0;
}

bool valid_file_part(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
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

std::string class_window_name(std::string_view class_name, uid_t uid) {
    return "tarnwick-" + std::to_string(uid) + "-" + std::string(class_name);
}

std::string handle_window_name(uint32_t handle, uid_t uid) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%X", handle);
    return "tarnwick-" + std::to_string(uid) + "-wnd-" + hex;
}

// --- WindowSocket ------------------------------------------------------------

WindowSocket::~WindowSocket() = default;
WindowSocket::WindowSocket(WindowSocket&& other) noexcept = default;
WindowSocket& WindowSocket::operator=(WindowSocket&& other) noexcept = default;

WindowSocket WindowSocket::bind(std::string_view name, int* error) {
    if (error) *error = 0;
    sockaddr_un addr;
    socklen_t len = 0;
    if (!make_address(name, addr, len)) {
        if (error) *error = ENAMETOOLONG;
        return {};
    }
    zelm::sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int on = 1;
    if (fd.get() < 0 || ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0 ||
        ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        if (error) *error = errno;
        return {};
    }
    WindowSocket s;
    s.fd_ = std::move(fd);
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
                same_user = cred.uid == ::getuid();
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
    auto bytes = encode_message(m);
    sockaddr_un addr;
    socklen_t len = 0;
    if (!bytes || !make_address(name, addr, len)) return false;
    zelm::sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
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
    if (!make_address(name, addr, len)) return false;
    zelm::sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0) return false;
    return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

// --- InstanceLock -------------------------------------------------------------

InstanceLock::~InstanceLock() = default;
InstanceLock::InstanceLock(InstanceLock&& other) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept = default;

std::optional<std::filesystem::path> lock_folder() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
        const std::filesystem::path folder(run);
        if (folder.is_absolute() && private_folder(folder, false)) return folder;
    }
    const auto folder = zelm::sys::temp_dir() / ("tarnwick-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return std::nullopt;
    if (!private_folder(folder, true)) return std::nullopt;
    return folder;
}

InstanceLock InstanceLock::acquire(std::string_view name, LockState& state) {
    state = LockState::Failed;
    if (!valid_file_part(name)) return {};
    const auto folder = lock_folder();
    if (!folder) return {};
    const auto file =
        *folder / ("tarnwick-" + std::to_string(::getuid()) + "-" + std::string(name) + ".lock");
    zelm::sys::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.get() < 0) return {};
    for (;;) {
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) state = LockState::HeldElsewhere;
        return {};
    }
    state = LockState::Acquired;
    InstanceLock lock;
    lock.fd_ = std::move(fd);
    return lock;
}

}  // namespace zelm::instance
