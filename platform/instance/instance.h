// platform/instance: one running copy per user and name, and window messages
// between processes, in place of named mutexes, hidden windows, FindWindow,
// PostMessage and WM_COPYDATA.
//
// This is the interface that the rest of the project uses; the Linux file
// beside it (unix_socket.cpp) implements it. Every operation is mandatory;
// failures are reported as stated on each one, never by throwing.
//
// Windows of other processes are abstract Unix datagram sockets of the
// calling user (names without a leading NUL here; the NUL is added):
//   a window known by its class name  "tarnwick-<uid>-<class name>"
//   a window known by its handle      "tarnwick-<uid>-wnd-<handle, upper-case hex>"
// A receiver accepts only datagrams whose sender runs as its own user (the
// kernel's SCM_CREDENTIALS, SO_PASSCRED); any other datagram is dropped.
//
// Datagram layout (little-endian), one window message each:
//   0   4  magic "TWM1"
//   4   4  message (WM_ACTIVATE, WM_CLOSE, WM_COPYDATA, ...)
//   8   4  wParam
//   12  4  lParam (plain messages; 0 for WM_COPYDATA)
//   16  4  dwData of WM_COPYDATA (0 otherwise)
//   20  4  cbData: the count of data bytes that follow (0 otherwise)
//   24  cbData bytes
// The datagram's size must be 24 + cbData, at most kMaxDatagram bytes.
//
// The single-instance lock is a file "tarnwick-<uid>-<name>.lock" in
// $XDG_RUNTIME_DIR (when it is an absolute folder of this user that no one
// else may write), else in the private folder "<temp>/tarnwick-<uid>" (mode
// 0700, made when missing, refused when it is anything else), held with
// flock(LOCK_EX).
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/unique_fd.h"

namespace zelm::instance {

inline constexpr uint32_t WM_ACTIVATE = 0x0006;
inline constexpr uint32_t WM_CLOSE = 0x0010;
inline constexpr uint32_t WM_QUIT = 0x0012;
inline constexpr uint32_t WM_COPYDATA = 0x004A;

inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kMaxDatagram = 64 * 1024;

struct WindowMessage {
    uint32_t message = 0;
    uint32_t wparam = 0;
    uint32_t lparam = 0;
    uint32_t copy_kind = 0;          // dwData of WM_COPYDATA
    std::vector<uint8_t> copy_data;  // the bytes of WM_COPYDATA (cbData = size)
};

// Wire form of a message; nullopt when the data exceed kMaxDatagram.
std::optional<std::vector<uint8_t>> encode_message(const WindowMessage& m);
// A received datagram; nullopt when its magic, its size or its cbData is
// wrong. Reads only the given bytes.
std::optional<WindowMessage> decode_message(std::span<const uint8_t> datagram);

// Socket names (without the leading NUL) for a user; by default the
// process's real user id, the id that the kernel reports to receivers.
std::string class_window_name(std::string_view class_name, uid_t uid = ::getuid());
std::string handle_window_name(uint32_t handle, uid_t uid = ::getuid());

// A window of this process: a bound, non-blocking receiving socket.
// Move-only; the socket closes with the object.
class WindowSocket {
public:
    WindowSocket() = default;
    ~WindowSocket();
    WindowSocket(WindowSocket&& other) noexcept;
    WindowSocket& operator=(WindowSocket&& other) noexcept;
    WindowSocket(const WindowSocket&) = delete;
    WindowSocket& operator=(const WindowSocket&) = delete;

    // Binds the abstract name. An empty WindowSocket when that fails;
    // *error (when given) holds the errno value (EADDRINUSE: another window
    // has the name).
    static WindowSocket bind(std::string_view name, int* error = nullptr);

    explicit operator bool() const { return fd_.valid(); }
    // For poll() or a socket notifier of an event loop: readable when a
    // datagram is waiting.
    int fd() const { return fd_.get(); }

    // The next waiting message, without blocking; nullopt when none waits.
    // Datagrams of another user, without credentials, truncated or
    // malformed are read and dropped on the way.
    // Thread-safety: one thread receives on a socket at a time.
    std::optional<WindowMessage> receive();
    // How many datagrams receive() has dropped.
    size_t dropped() const { return dropped_; }

private:
    zelm::sys::UniqueFd fd_;
    size_t dropped_ = 0;
};

// Sends one message to the window bound at `name` without waiting for it to
// be handled (PostMessage, or SendMessage without a result). False when no
// window has that name, its queue is full, or the message is too large.
// Thread-safe.
bool post_message(std::string_view name, const WindowMessage& m);

// FindWindow: true when a socket is bound at `name`.
bool window_exists(std::string_view name);

enum class LockState {
    Acquired,       // this object holds the lock
    HeldElsewhere,  // another open lock (another process) holds it
    Failed,         // no lock folder or file could be had
};

// The per-user single-instance lock of one name. Held while the object
// lives (close-on-exec: started programs do not inherit it). Move-only.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept;
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries once, without waiting. `name` must be a file-name part (no "/");
    // another name gives Failed.
    static InstanceLock acquire(std::string_view name, LockState& state);
    bool held() const { return fd_.valid(); }

private:
    zelm::sys::UniqueFd fd_;
};

// The folder that holds this user's lock files (made when it is the private
// temp folder and missing); nullopt when none is usable.
std::optional<std::filesystem::path> lock_folder();

}  // namespace zelm::instance
