// The socket paths this process has bound, kept where a signal handler or
// the last step before _exit can remove them without allocating or locking.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "folder_internal.h"
#include "instance.h"

namespace zelm::instance {

namespace {

enum SlotState : int { kFree = 0, kBusy = 1, kBound = 2 };

struct Slot {
    std::atomic<int> state{kFree};
    pid_t owner = 0;
    dev_t dev = 0;
    ino_t ino = 0;
    char path[kMaxSocketPath + 1] = {};
};

constexpr size_t kSlots = 128;
Slot slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free, "slots are read in signal handlers");

// Removes the paths of every slot this process bound. A forked child keeps
// its parent's slots but never removes them: they are not its own.
void remove_bound_paths() noexcept {
    const pid_t self = ::getpid();
    for (Slot& slot : slots) {
        if (slot.state.load(std::memory_order_acquire) != kBound || slot.owner != self) continue;
        int expected = kBound;
        // kBusy from here on: close() sees the path gone and only frees the slot.
        if (slot.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel))
            detail::remove_if_same(slot.path, slot.dev, slot.ino);
    }
}

void at_exit() { remove_bound_paths(); }

constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};

void on_ending_signal(int signal_number) {
    const int saved = errno;
    remove_bound_paths();
    // Ends the process the way the signal would have: the signal stays
    // blocked until the handler returns, then its default action runs.
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
    errno = saved;
}

}  // namespace

namespace detail {

void remove_if_same(const char* path, dev_t dev, ino_t ino) noexcept {
    struct stat st {};
    if (::lstat(path, &st) == 0 && st.st_dev == dev && st.st_ino == ino) ::unlink(path);
}

int register_bound_path(const std::filesystem::path& path, dev_t dev, ino_t ino) {
    static std::once_flag at_exit_once;
    std::call_once(at_exit_once, [] { std::atexit(at_exit); });
    const std::string& text = path.native();
    if (text.size() > kMaxSocketPath) return -1;
    for (size_t i = 0; i < kSlots; ++i) {
        int expected = kFree;
        if (!slots[i].state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) continue;
        std::memset(slots[i].path, 0, sizeof slots[i].path);
        std::memcpy(slots[i].path, text.data(), text.size());
        slots[i].owner = ::getpid();
        slots[i].dev = dev;
        slots[i].ino = ino;
        slots[i].state.store(kBound, std::memory_order_release);
        return static_cast<int>(i);
    }
    return -1;
}

bool release_bound_path(int slot) {
    if (slot < 0 || static_cast<size_t>(slot) >= kSlots) return false;
    Slot& s = slots[slot];
    int expected = kBound;
    const bool still_bound = s.state.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel);
    s.state.store(kFree, std::memory_order_release);
    return still_bound;
}

}  // namespace detail

void remove_own_windows() noexcept { remove_bound_paths(); }

void remove_windows_on_signals() {
    for (int signal_number : kEndingSignals) {
        struct sigaction current {};
        if (::sigaction(signal_number, nullptr, &current) != 0) continue;
        // An ignored signal (nohup) or one the program handles stays as it is.
        if (current.sa_handler != SIG_DFL) continue;
        struct sigaction action {};
        action.sa_handler = on_ending_signal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace zelm::instance
