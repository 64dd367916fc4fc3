// platform/system: time, sleeping, the temp folder, unique names and the
// debug output stream, in place of the Windows system calls.
//
// Every wait, sleep, timeout and clock reading of the project goes through
// the process-wide Clock below, so tests can run without real waiting.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "system/hook.h"

namespace zelm::sys {

// A source of time and a way to wait.
// Contract: now_ms() is monotonic (never decreases); sleep_ms(n) returns after
// at least n ms of this clock's time have passed. Both are thread-safe.
class Clock {
public:
    virtual ~Clock() = default;
    virtual uint64_t now_ms() = 0;
    virtual void sleep_ms(uint32_t ms) = 0;
};

// The real steady clock and std::this_thread::sleep_for.
class SteadyClock final : public Clock {
public:
    uint64_t now_ms() override;
    void sleep_ms(uint32_t ms) override;
};

// Virtual time: sleep_ms advances the clock at once (after yielding the
// thread, and after the optional hook has seen the requested duration).
// Real time still passes for USB transfers; only sleeps are skipped.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::function<void(uint32_t)> on_sleep = {});
    uint64_t now_ms() override;
    void sleep_ms(uint32_t ms) override;
    void advance(uint32_t ms);
    uint64_t slept_ms() const;  // total of all sleeps so far

private:
    struct State;
    std::shared_ptr<State> state_;
};

// The process-wide clock. Defaults to SteadyClock, or to a ManualClock when
// the environment variable ZELM_VIRTUAL_TIME is "1" (used by end-to-end tests
// that run the library in another process).
std::shared_ptr<Clock> process_clock();
// Replaces the process-wide clock; returns the previous one. Threads that
// are sleeping on the previous clock finish on it.
std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c);

// Installs a clock for one scope and restores the previous one after.
using ScopedClock = ScopedHook<&set_clock>;

inline void sleep_ms(uint32_t ms) { process_clock()->sleep_ms(ms); }
inline uint64_t now_ms() { return process_clock()->now_ms(); }

// A deadline on the process-wide clock.
class Deadline {
public:
    explicit Deadline(uint64_t budget_ms) : end_(now_ms() + budget_ms) {}
    bool expired() const { return now_ms() >= end_; }

private:
    uint64_t end_;
};

// Local calendar time (wall clock), for time stamps in logs.
struct LocalTime {
    int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
    int hour = 0, minute = 0, second = 0, millisecond = 0;
};
// The current local time: localtime_r of the real-time clock unless a source
// is installed. Thread-safe.
LocalTime local_time();
using LocalTimeSource = std::function<LocalTime()>;
// Replaces the local-time source (an empty one restores the real clock);
// returns the previous one.
LocalTimeSource set_local_time_source(LocalTimeSource source);

// The folder set by set_temp_dir when one is, else $TMPDIR when set and a
// directory, else /tmp. Thread-safe.
std::filesystem::path temp_dir();
// Sets the folder temp_dir gives (empty: back to $TMPDIR) without touching
// the environment, which other threads may be reading; returns the previous.
std::filesystem::path set_temp_dir(std::filesystem::path folder);

// A new random (version 4) UUID, upper-case hexadecimal with dashes.
std::string new_uuid();

// The debug output stream (OutputDebugString in its place): one UTF-8 text
// per call, written whole. Goes to stderr unless a sink is installed.
void debug_output(std::string_view text);
using DebugSink = std::function<void(std::string_view)>;
DebugSink set_debug_sink(DebugSink sink);

// The process's standard output: one UTF-8 text per call, written whole and
// flushed. Goes to stdout unless a sink is installed (tests capture it).
void console_output(std::string_view text);
DebugSink set_console_sink(DebugSink sink);

// Whether the Shift key is held down at this moment (GetKeyState in its
// place). No key state is read on Linux: false unless a test installs a
// source. Thread-safe.
bool shift_key_held();
using KeyStateSource = std::function<bool()>;
KeyStateSource set_shift_key_source(KeyStateSource source);

// The folder of the running executable (/proc/self/exe).
std::filesystem::path executable_dir();

}  // namespace zelm::sys
