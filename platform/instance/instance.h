// platform/instance: one running copy per user and name, and window messages
// between processes, in place of named mutexes, hidden windows, FindWindow,
// PostMessage and WM_COPYDATA.
//
// This is the interface that the rest of the project uses; the Linux file
// beside it (unix_socket.cpp) implements it. Every operation is mandatory;
// failures are reported as stated on each one, never by throwing.
//
// Everything lives in one private folder per user (private_folder below):
//   a window known by its class name   "<folder>/<class name>"
//   a window known by its handle       "<folder>/wnd-<handle, upper-case hex>"
//   the single-instance lock of a name "<folder>/<name>.lock" (flock)
// A window is a Unix datagram socket bound to its path, bound and reached
// through the folder's open descriptor ("/proc/self/fd/<fd>/<name>"), so
// never in a folder that took the checked one's place. No other user can
// make, enter or bind in the folder; a receiver still accepts only datagrams
// whose sender runs as its own user (the kernel's SCM_CREDENTIALS,
// SO_PASSCRED) and drops any other.
//
// Who uses which name: the tool's hidden instance window binds its handle
// name, and its class name only in the copy that holds the single-instance
// lock; a caller's progress window (/msgwnd) and any
// other window of a dialog bind handle_window_name(handle) and pass what
// they receive to their own handler. Senders address a window by the same
// name with post_message.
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

// --- The private folder ------------------------------------------------------

// This user's folder for windows and locks, the first of these candidates
// that passes:
//   "<runtime folder>/tarnwick" when set_runtime_dir set one (then the only
//     candidate);
//   "$XDG_RUNTIME_DIR/tarnwick" when XDG_RUNTIME_DIR is set and not empty;
//   "$HOME/.cache/tarnwick/run" (HOME, else the home folder of the user's
//     password entry);
//   "<temp folder>/tarnwick-<real user id>" (zelm::sys::temp_dir: TMPDIR,
//     else /tmp), for accounts with neither.
// The folder a candidate is made in (its base; "$HOME/.cache" in the HOME
// case) must belong to the real user or to root, and the temp folder must
// also not be writable by others unless it is sticky. The last folder of a
// candidate (and in the HOME case "tarnwick" above it) is made with mode
// 0700 when missing, opened once without following a link, and what was
// opened must be a directory owned by the real user, without any permission
// for group or others. A candidate is refused when its base is not an
// absolute path, is missing, or fails those checks, or a folder of it cannot
// be made or fails its checks; the refusal is written to the debug output
// (once while the same text repeats) and the next candidate is tried.
// The folder that passed stays open for the life of the process and is
// used through that descriptor (lock file, sockets) for as long as it is not
// removed and passes the checks, even when its path is made to lead to
// another folder meanwhile.
// Returns the folder, or nullopt when every candidate is refused; *reason
// (when given) then says why each was, and names the variables that choose
// the folders. Reads the environment on every call. Thread-safe.
std::optional<std::filesystem::path> private_folder(std::string* reason = nullptr);

// Sets the runtime folder that private_folder uses in place of every
// candidate of the environment (the same checks apply; empty: back to the
// environment) without touching the environment, which other threads may be
// reading; returns the previous one. Thread-safe.
std::filesystem::path set_runtime_dir(std::filesystem::path folder);

// --- Window names --------------------------------------------------------------

// Window names: one file-name part inside the private folder.
std::string class_window_name(std::string_view class_name);
std::string handle_window_name(uint32_t handle);

// The socket path of a window: the private folder and the name. nullopt when
// the folder is refused (*error = EACCES), the name is not one file-name part
// (EINVAL: empty, ".", "..", "/" or NUL in it) or the path does not fit a
// socket address (ENAMETOOLONG: more than kMaxSocketPath bytes; written to
// the debug output, never cut short).
inline constexpr size_t kMaxSocketPath = 107;  // sun_path less its terminator
std::optional<std::filesystem::path> window_path(std::string_view name, int* error = nullptr);

// --- Windows --------------------------------------------------------------------

// A window of this process: a bound, non-blocking receiving socket.
// Move-only; the socket closes with the object, and its path is removed then
// by the process that bound it (not by a forked child). Its path is also
// removed when the process ends without destroying it: by exit()
// (atexit), before _exit through remove_own_windows, and on the signals
// that remove_windows_on_signals handles. Every one of these removes the
// path only while it is still the socket file this process bound (same
// device and inode): once removed by someone else, the path may be another
// process's window.
class WindowSocket {
public:
    WindowSocket() = default;
    ~WindowSocket();
    WindowSocket(WindowSocket&& other) noexcept;
    WindowSocket& operator=(WindowSocket&& other) noexcept;
    WindowSocket(const WindowSocket&) = delete;
    WindowSocket& operator=(const WindowSocket&) = delete;

    // Binds the window's path (window_path). Binding is serialised among
    // this user's processes (flock on the folder), so two of them never both
    // take one name. Under that lock every socket of this user in the folder
    // that nothing receives at any more (connect: ECONNREFUSED; its process
    // ended without removing it) is removed first, the path to bind among
    // them; live ones are kept.
    // Returns an empty WindowSocket on failure; *error (when given) holds the
    // errno value: EADDRINUSE when a live window (or something that is not a
    // socket) has the path, the codes of window_path, or what socket() or
    // bind() reported.
    static WindowSocket bind(std::string_view name, int* error = nullptr);

    explicit operator bool() const { return fd_.valid(); }
    // For poll() or a socket notifier of an event loop: readable when a
    // datagram is waiting.
    int fd() const { return fd_.get(); }
    // The bound path (empty for an empty WindowSocket).
    const std::filesystem::path& path() const { return path_; }

    // The next waiting message, without blocking; nullopt when none waits or
    // the socket failed. Datagrams of another user than the accepted one,
    // without credentials, truncated or malformed are read and dropped on
    // the way.
    // Thread-safety: one thread receives on a socket at a time.
    std::optional<WindowMessage> receive();
    // How many datagrams receive() has dropped.
    size_t dropped() const { return dropped_; }
    // The user whose datagrams receive() takes: the process's real user id
    // unless set here (tests set another to see what a foreign sender gets).
    void accept_only(uid_t uid) { accepted_uid_ = uid; }

private:
    void close();

    zelm::sys::UniqueFd fd_;
    std::filesystem::path path_;
    dev_t dev_ = 0;  // of the socket file bound at path_
    ino_t ino_ = 0;
    pid_t owner_pid_ = 0;
    int slot_ = -1;  // in the record of bound paths (remove_own_windows)
    uid_t accepted_uid_ = ::getuid();
    size_t dropped_ = 0;
};

// Removes the path of every window this process has bound and still holds,
// where it is still that window's (a forked child removes none of its
// parent's). For the last step before
// _exit; async-signal-safe. The sockets stay open; their objects only close
// them later.
void remove_own_windows() noexcept;

// Makes SIGHUP, SIGINT, SIGQUIT and SIGTERM remove the process's windows
// (remove_own_windows) before they end it as by default. A signal that is
// ignored or already handled is left as it is. For a program's start, before
// threads are made.
void remove_windows_on_signals();

// Sends one message to the window `name` without waiting for it to be
// handled (PostMessage, or SendMessage without a result). False when the
// folder or the name is refused (window_path), no window has that name, its
// queue is full, or the message is too large. Thread-safe.
bool post_message(std::string_view name, const WindowMessage& m);

// FindWindow: true when a live window is bound at `name`; false otherwise,
// also when the folder or the name is refused.
bool window_exists(std::string_view name);

// --- The single-instance lock -----------------------------------------------------

enum class LockState {
    Acquired,       // this object holds the lock
    HeldElsewhere,  // another open lock (another process) holds it
    Failed,         // the lock could not be taken: whether another copy runs is unknown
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

    // Tries once, without waiting, on "<private folder>/<name>.lock" (made
    // 0600 when missing, through the folder's descriptor, never through a
    // link). Failed when `name` is not one
    // file-name part, the folder is refused, or the file cannot be opened, is
    // no regular file (a folder, a FIFO, ...) or cannot be locked; *reason
    // (when given) then says why, and the debug output says it too.
    static InstanceLock acquire(std::string_view name, LockState& state, std::string* reason = nullptr);
    bool held() const { return fd_.valid(); }

private:
    zelm::sys::UniqueFd fd_;
};

}  // namespace zelm::instance
