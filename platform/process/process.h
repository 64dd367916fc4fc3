// platform/process: starting other programs and waiting for them, in place of
// ShellExecuteEx, CreateProcess, cmd.exe and batch files.
//
// This is the interface that the rest of the project uses to run programs;
// the Linux file beside it (posix_spawn.cpp) implements it with posix_spawn.
// Every operation is mandatory; failures are reported as stated on each one,
// never by throwing and never by ending the process.
//
// Rules that hold for every start:
// - A program is named by its path and gets an argv array: each argument
//   reaches it byte for byte as one argv element. No shell ever runs, and no
//   search through $PATH is made (a name without a "/" is taken relative to
//   the working folder of the start).
// - The child inherits the environment and the standard streams; it starts
//   with an empty signal mask and SIGPIPE at its default action. File
//   descriptors opened with O_CLOEXEC are not inherited (every descriptor of
//   this project is opened that way), apart from those a start names in
//   SpawnOptions::inherit_fds.
// - Every child is reaped: by a wait of its Child, or, when a Child is
//   destroyed while its process still runs, by the process-wide reaper (see
//   ~Child). The process is never killed by a destructor: a started updater
//   or versioning tool outlives the tool that started it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelm::process {

struct SpawnOptions {
    // Folder the child starts in; empty keeps the caller's.
    std::filesystem::path working_dir;
    // Open descriptors the child keeps under the same numbers (a lock that
    // is to last as long as the child does). The caller's stay
    // close-on-exec, so no other start inherits them.
    std::vector<int> inherit_fds;
};

// How a finished child ended.
struct ExitStatus {
    bool exited = false;  // ended through exit(); code holds its status
    int code = 0;         // exit status 0..255 when exited
    int signal = 0;       // terminating signal when not exited

    // The exit status, or 128 + signal for a child ended by a signal (the
    // shell's convention, for logs and result codes).
    int value() const { return exited ? code : 128 + signal; }
};

enum class WaitOutcome {
    Exited,    // the child has ended; status() holds how
    TimedOut,  // the time limit passed first; the child still runs
    Stopped,   // the stop flag was raised first; the child still runs
    Failed,    // no child (empty Child) or waitpid failed
};

// Limits of one wait. Both are optional; with neither the wait blocks until
// the child ends.
struct WaitLimits {
    // Time limit in ms of the process-wide clock (zelm::sys::process_clock).
    std::optional<uint32_t> timeout_ms;
    // The wait ends with Stopped as soon as this flag reads true (checked
    // before each step of the wait). Used so that a wait ends when the tool
    // stops. The flag must outlive the wait.
    const std::atomic<bool>* stop = nullptr;
};

// One started child process. Move-only; an empty Child holds no process.
class Child {
public:
    Child() = default;
    // Reaps a finished child at once. A child that still runs is handed to
    // the process-wide reaper, which collects it without blocking at every
    // later spawn() and at reap_released(); the process goes on running.
    ~Child();
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    explicit operator bool() const { return pid_ > 0; }
    // The child's process id; 0 for an empty Child.
    pid_t pid() const { return pid_; }

    // Waits within the limits. Polls without blocking in steps of at most
    // kWaitStepMs, sleeping through the process-wide clock between steps (so
    // a ManualClock makes a time limit pass without real waiting). Once
    // Exited has been returned, later waits return Exited at once.
    // Thread-safety: one thread waits on a Child at a time.
    WaitOutcome wait(const WaitLimits& limits = {});
    // A single non-blocking look: Exited when the child has ended, else
    // TimedOut (or Failed).
    WaitOutcome poll();
    // How the child ended; nullopt until a wait or poll returned Exited.
    const std::optional<ExitStatus>& status() const { return status_; }

    // Sends a signal (SIGTERM, SIGKILL, ...) to a child that has not been
    // reaped yet. False for an empty or reaped Child or when kill() fails.
    bool send_signal(int signal);

    static constexpr uint32_t kWaitStepMs = 10;

private:
    friend struct ChildAccess;
    explicit Child(pid_t pid) : pid_(pid) {}
    void release();

    pid_t pid_ = 0;
    std::optional<ExitStatus> status_;
};

// Starts `program` with argv = { program, args... }.
// Returns an empty Child when the program cannot be started (missing, not
// executable, the working folder cannot be entered, ...); *error (when
// given) then holds the errno value, else 0. A program whose exec fails is
// reported here, not as a child that exits.
Child spawn(const std::filesystem::path& program, const std::vector<std::string>& args,
            const SpawnOptions& options = {}, int* error = nullptr);

// The path of the running program (the target of /proc/self/exe); empty when
// it cannot be read. When the file has been replaced since the start, this is
// the path of the new file.
std::filesystem::path self_path();

// Starts the running program itself again with `args` (through
// /proc/self/exe, so the image that runs now is started even when the file
// at its path has been replaced since; argv[0] is self_path()). Errors as
// spawn().
Child spawn_self(const std::vector<std::string>& args, const SpawnOptions& options = {},
                 int* error = nullptr);

// Collects, without blocking, every child handed to the reaper that has
// ended; returns how many are still running.
size_t reap_released();

// --- Checked starts -----------------------------------------------------------
// A program from outside the tool is started only when no account other than
// this user (the effective uid) and root can have put it in place or can
// replace it before it runs. The checks resolve a path one component at a
// time from "/" (a relative path from the given working folder, else the
// current one), following links, and refuse it when
// - a folder passed on the way (every folder from "/" down, including those
//   entered while following a link) is another account's, or group or
//   others may write it and it is not sticky (a sticky folder such as /tmp
//   is fine: no one else may rename or remove an entry of this user or root
//   in it);
// - a link met on the way is another account's;
// - for a program: it is not a regular file, it is another account's, or
//   group or others may write it.
// What passes is given as its canonical path (absolute; no link, "." or
// ".."). Every folder on that path is one that only this user or root can
// change, so the path leads to what was checked for as long as neither of
// them changes it: a checked start starts that path.

struct CheckedPath {
    // The canonical path; empty unless the checks passed.
    std::filesystem::path path;
    // 0 when the checks passed; else an errno value: EACCES for a refusal
    // (then `refused` says why), or the error met while resolving (ENOENT,
    // ENOTDIR, ELOOP, ...; `refused` empty).
    int error = 0;
    std::string refused;

    explicit operator bool() const { return error == 0; }
};

// Checks the program at `program` as above. Thread-safe.
CheckedPath check_program(const std::filesystem::path& program,
                          const std::filesystem::path& working_dir = {});

// Checks that `folder` and every folder on its way pass the folder check
// above: one in which only this user or root can add, rename or remove an
// entry that is not theirs. Thread-safe.
CheckedPath check_folder(const std::filesystem::path& folder);

// spawn() of a program that check_program passes: the canonical path is
// started, with argv = { program as given, args... }. A program refused by the
// checks is not started: an empty Child, *error = EACCES and *refused (when
// given) the reason. Other failures as spawn(), with *refused empty.
Child spawn_checked(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const SpawnOptions& options = {}, int* error = nullptr, std::string* refused = nullptr);

}  // namespace zelm::process
