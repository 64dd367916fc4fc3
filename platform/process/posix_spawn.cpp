/*
 * Starts children with posix_spawn and tracks each one through a move-only Child that owns its pid
 * and, once the child is reaped, its decoded status. Every start first runs reap_released, which
 * collects the children that destroyed Child objects put on a process-wide, mutex-guarded list of
 * pids. A Child is reaped by wait or poll, which cache the status so that later calls and
 * send_signal no longer touch the pid. release either reaps an ended child at once or queues a
 * running one. g_reaper_gone lets Child objects destroyed after that list at exit skip it.
 */
#include "process.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <mutex>
#include <string_view>

#include "system/system.h"

extern char** environ;

namespace zelm::process {

namespace {

// Set once the reaper has been destroyed (at exit): a Child of a static
// object destroyed after it hands nothing over.
constinit std::atomic<bool> g_reaper_gone{false};

// Children whose Child was destroyed while they ran.
struct Reaper {
    Reaper() = default;
    ~Reaper() { g_reaper_gone = true; }
    Reaper(const Reaper&) = delete;
    Reaper& operator=(const Reaper&) = delete;

    std::mutex mutex;
    std::vector<pid_t> pids;
};

// Built on first use; its destructor at exit sets g_reaper_gone.
Reaper& reaper() {
    static Reaper r;
    return r;
}

// waitpid(WNOHANG) without EINTR: the pid when it ended, 0 while it runs,
// -1 on failure.
pid_t wait_nohang(pid_t pid, int& raw) {
    for (;;) {
        const pid_t r = ::waitpid(pid, &raw, WNOHANG);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

// A status that is neither an exit nor a signal leaves every field at its default.
ExitStatus decode(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) {
        s.exited = true;
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}

// posix_spawn attributes and file actions, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        // Each init result is kept, so the destructor releases only what was set up and prepare
        // can report ENOMEM.
        attr_ok_ = ::posix_spawnattr_init(&attr_) == 0;
        actions_ok_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    }
    ~SpawnSetup() {
        if (attr_ok_) ::posix_spawnattr_destroy(&attr_);
        if (actions_ok_) ::posix_spawn_file_actions_destroy(&actions_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // 0 or an errno value.
    int prepare(const SpawnOptions& options) {
        if (!attr_ok_ || !actions_ok_) return ENOMEM;
        sigset_t empty, defaults;
        sigemptyset(&empty);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        // The empty mask keeps the caller's blocked signals from reaching the child. SIGPIPE
        // returns to its default because an ignored signal stays ignored across exec. The flags
        // make posix_spawn apply both settings.
        int rc = ::posix_spawnattr_setsigmask(&attr_, &empty);
        if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &defaults);
        if (rc == 0) rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // File actions run in the child before the exec, so a relative program path is then
        // resolved from this folder.
        if (rc == 0 && !options.working_dir.empty())
            rc = ::posix_spawn_file_actions_addchdir_np(&actions_, options.working_dir.c_str());
        // dup2 onto itself clears close-on-exec in the child only.
        for (int fd : options.inherit_fds)
            if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, fd, fd);
        return rc;
    }
    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_{};
    posix_spawn_file_actions_t actions_{};
    bool attr_ok_ = false;
    bool actions_ok_ = false;
};

}  // namespace

struct ChildAccess {
    static Child start(const std::filesystem::path& exec_path, const std::string& argv0,
                       const std::vector<std::string>& args, const SpawnOptions& options, int* error) {
        if (error) *error = 0;
        reap_released();
        // storage owns argv0 and the arguments. argv points into it and ends with the null that
        // posix_spawn requires, so storage must outlive the call.
        std::vector<std::string> storage;
        storage.reserve(args.size() + 1);
        storage.push_back(argv0);
        storage.insert(storage.end(), args.begin(), args.end());
        std::vector<char*> argv;
        argv.reserve(storage.size() + 1);
        for (auto& a : storage) argv.push_back(a.data());
        argv.push_back(nullptr);

        SpawnSetup setup;
        int rc = setup.prepare(options);
        pid_t pid = 0;
        if (rc == 0)
            rc = ::posix_spawn(&pid, exec_path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
        // posix_spawn returns an errno value instead of setting errno, and that value goes to
        // *error unchanged.
        if (rc != 0) {
            if (error) *error = rc;
            return Child();
        }
        return Child(pid);
    }
};

Child::~Child() { release(); }

Child::Child(Child&& other) noexcept : pid_(other.pid_), status_(std::move(other.status_)) {
    // The source is emptied so that its destructor's release does nothing.
    other.pid_ = 0;
    other.status_.reset();
}

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        // The held child is released first, so it is reaped or queued rather than lost.
        release();
        pid_ = other.pid_;
        status_ = std::move(other.status_);
        other.pid_ = 0;
        other.status_.reset();
    }
    return *this;
}

void Child::release() {
    // Only a child not yet reaped is looked at. One that has ended is reaped by the wait_nohang
    // call itself, one that wait_nohang cannot find is dropped, and a running one is queued unless
    // the reaper is gone.
    if (pid_ > 0 && !status_) {
        int raw = 0;
        if (wait_nohang(pid_, raw) == 0 && !g_reaper_gone) {
            std::lock_guard lock(reaper().mutex);
            reaper().pids.push_back(pid_);
        }
    }
    pid_ = 0;
    status_.reset();
}

WaitOutcome Child::poll() {
    if (pid_ <= 0) return WaitOutcome::Failed;
    if (status_) return WaitOutcome::Exited;
    int raw = 0;
    const pid_t r = wait_nohang(pid_, raw);
    if (r == 0) return WaitOutcome::TimedOut;
    if (r < 0) return WaitOutcome::Failed;
    status_ = decode(raw);
    return WaitOutcome::Exited;
}

WaitOutcome Child::wait(const WaitLimits& limits) {
    if (pid_ <= 0) return WaitOutcome::Failed;
    if (status_) return WaitOutcome::Exited;
    // With no limit the wait blocks in waitpid, restarting whenever a signal interrupts it.
    if (!limits.timeout_ms && !limits.stop) {
        int raw = 0;
        for (;;) {
            const pid_t r = ::waitpid(pid_, &raw, 0);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return WaitOutcome::Failed;
            status_ = decode(raw);
            return WaitOutcome::Exited;
        }
    }
    auto clock = zelm::sys::process_clock();
    const uint64_t start = clock->now_ms();
    for (;;) {
        // The look comes before the stop flag and the time limit, so a child that has already
        // ended is reported Exited even when either has been reached.
        const WaitOutcome seen = poll();
        if (seen != WaitOutcome::TimedOut) return seen;
        if (limits.stop && limits.stop->load()) return WaitOutcome::Stopped;
        uint32_t step = kWaitStepMs;
        if (limits.timeout_ms) {
            const uint64_t elapsed = clock->now_ms() - start;
            if (elapsed >= *limits.timeout_ms) return WaitOutcome::TimedOut;
            const uint64_t left = *limits.timeout_ms - elapsed;
            // The last sleep is cut to what is left. With timeout_ms 25, on a clock that advances
            // exactly by each sleep, the steps are 10, 10 and 5; the elapsed time then reaches 25
            // and TimedOut is returned.
            if (left < step) step = static_cast<uint32_t>(left);
        }
        clock->sleep_ms(step);
    }
}

bool Child::send_signal(int signal) {
    // Once the status is known the pid has been reaped and may belong to another process, so no
    // signal is sent.
    if (pid_ <= 0 || status_) return false;
    return ::kill(pid_, signal) == 0;
}

Child spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const SpawnOptions& options, int* error) {
    if (program.empty()) {
        if (error) *error = ENOENT;
        return Child();
    }
    return ChildAccess::start(program, program.string(), args, options, error);
}

Child spawn_checked(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const SpawnOptions& options, int* error, std::string* refused) {
    if (refused) refused->clear();
    // A relative program is checked against the same working folder that the child will start in.
    CheckedPath checked = check_program(program, options.working_dir);
    if (!checked) {
        if (error) *error = checked.error;
        if (refused) *refused = std::move(checked.refused);
        return Child();
    }
    // The canonical path is started, while argv[0] keeps the program as given.
    return ChildAccess::start(checked.path, program.string(), args, options, error);
}

std::filesystem::path self_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    // A replaced or removed file shows as "<path> (deleted)".
    static constexpr std::string_view kDeleted = " (deleted)";
    std::string text = exe.string();
    // The length test keeps a name that is only the suffix from becoming empty.
    if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
    return text;
}

Child spawn_self(const std::vector<std::string>& args, const SpawnOptions& options, int* error) {
    std::string argv0 = self_path().string();
    if (argv0.empty()) argv0 = "/proc/self/exe";
    // Executing /proc/self/exe starts the image that runs now; argv[0] falls back to that path
    // when self_path is empty.
    return ChildAccess::start("/proc/self/exe", argv0, args, options, error);
}

size_t reap_released() {
    if (g_reaper_gone) return 0;
    std::lock_guard lock(reaper().mutex);
    auto& pids = reaper().pids;
    // Entries are dropped when wait_nohang returns the pid or -1, and those still running stay for
    // a later call.
    std::erase_if(pids, [](pid_t pid) {
        int raw = 0;
        return wait_nohang(pid, raw) != 0;  // ended, or no longer our child
    });
    return pids.size();
}

}  // namespace zelm::process
