/*
 * Implements the process-wide clock (real or virtual), local calendar time, the temp folder,
 * UUIDs, the debug and console streams, the Shift-key query and the executable's folder. Each
 * replaceable piece lives in a function-local static slot. The clock is a shared_ptr guarded by
 * its own mutex, and the others are HookSlots whose install hands back the previous value so a
 * caller can restore it. Every reader fetches the current value on each call, so a replacement
 * takes effect on the next call, while a caller still holding the old clock keeps it alive through
 * its shared_ptr.
 */
#include "system.h"

#include <fcntl.h>
#include <unistd.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "unique_fd.h"

namespace zelm::sys {

// Whole milliseconds of steady_clock since its epoch, truncated, so the value never decreases.
uint64_t SteadyClock::now_ms() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SteadyClock::sleep_ms(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Held through a shared_ptr, so copies of a ManualClock share one State and advance the same time.
struct ManualClock::State {
    // Atomics let sleeps and advance calls from several threads add without a lock: two concurrent
    // 10 ms sleeps move now by 20.
    std::atomic<uint64_t> now{1'000'000};
    std::atomic<uint64_t> slept{0};
    std::function<void(uint32_t)> on_sleep;
};

ManualClock::ManualClock(std::function<void(uint32_t)> on_sleep) : state_(std::make_shared<State>()) {
    state_->on_sleep = std::move(on_sleep);
}

uint64_t ManualClock::now_ms() { return state_->now.load(); }

// The hook sees the request before time moves, so a hook that reads now_ms sees the time from
// before the sleep. The yield lets other threads run, as a real sleep would.
void ManualClock::sleep_ms(uint32_t ms) {
    if (state_->on_sleep) state_->on_sleep(ms);
    std::this_thread::yield();
    state_->slept += ms;
    state_->now += ms;
}

// Moves time without counting as sleep, so slept_ms reports only the total asked of sleep_ms.
void ManualClock::advance(uint32_t ms) { state_->now += ms; }

uint64_t ManualClock::slept_ms() const { return state_->slept.load(); }

namespace {

// Serialises process_clock and set_clock, so a reader never copies the slot while it is being
// replaced.
std::mutex& clock_mutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<Clock>& clock_slot() {
    // Runs once, at the first call of process_clock or set_clock, so ZELM_VIRTUAL_TIME is read
    // only at that moment; later changes to it have no effect.
    static std::shared_ptr<Clock> slot = []() -> std::shared_ptr<Clock> {
        const char* v = std::getenv("ZELM_VIRTUAL_TIME");
        if (v && std::string_view(v) == "1") return std::make_shared<ManualClock>();
        return std::make_shared<SteadyClock>();
    }();
    return slot;
}

}  // namespace

// Returns a copy, so a caller keeps its clock alive even after set_clock replaces it.
std::shared_ptr<Clock> process_clock() {
    std::lock_guard lock(clock_mutex());
    return clock_slot();
}

std::shared_ptr<Clock> set_clock(std::shared_ptr<Clock> c) {
    std::lock_guard lock(clock_mutex());
    auto previous = clock_slot();
    // A null argument installs a new SteadyClock, so the slot never holds null and sleep_ms and
    // now_ms can always dereference it.
    clock_slot() = c ? std::move(c) : std::make_shared<SteadyClock>();
    return previous;
}

namespace {
HookSlot<LocalTimeSource>& time_source_slot() {
    static HookSlot<LocalTimeSource> slot;
    return slot;
}
}  // namespace

LocalTime local_time() {
    if (const LocalTimeSource source = time_source_slot().get()) return source();
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    ::localtime_r(&ts.tv_sec, &tm);
    // tm counts years from 1900 and months from 0, so both are shifted into calendar form. The
    // millisecond is tv_nsec divided by a million, which gives 0..999.
    return LocalTime{tm.tm_year + 1900,
                     tm.tm_mon + 1,
                     tm.tm_mday,
                     tm.tm_hour,
                     tm.tm_min,
                     tm.tm_sec,
                     static_cast<int>(ts.tv_nsec / 1'000'000)};
}

LocalTimeSource set_local_time_source(LocalTimeSource source) {
    return time_source_slot().install(std::move(source));
}

namespace {
HookSlot<std::filesystem::path>& temp_dir_slot() {
    static HookSlot<std::filesystem::path> slot;
    return slot;
}
}  // namespace

std::filesystem::path set_temp_dir(std::filesystem::path folder) {
    return temp_dir_slot().install(std::move(folder));
}

std::filesystem::path temp_dir() {
    if (std::filesystem::path folder = temp_dir_slot().get(); !folder.empty()) return folder;
    std::error_code ec;
    // The error_code overload turns a failed stat into false instead of an exception. An empty
    // TMPDIR is skipped.
    if (const char* t = std::getenv("TMPDIR"); t && *t && std::filesystem::is_directory(t, ec)) return t;
    return "/tmp";
}

std::string new_uuid() {
    unsigned char b[16];
    bool filled = false;
    // A short read counts as failure, and so does a failed open, and either one refills all 16
    // bytes from random_device.
    if (UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC)); fd)
        filled = ::read(fd.get(), b, sizeof b) == static_cast<ssize_t>(sizeof b);
    if (!filled) {
        std::random_device rd;
        for (auto& x : b) x = static_cast<unsigned char>(rd());
    }
    // Forces the version nibble of byte 6 to 4 and the top two bits of byte 8 to 10, the version-4
    // layout.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 dashes and the terminator make 37.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

namespace {

// One output stream with an optional sink in place of its FILE.
struct Stream {
    std::mutex mutex;
    DebugSink sink;

    // The lock makes each text whole even across threads. The sink runs with the lock held, so a
    // sink must not write to the same stream.
    void write(std::string_view text, FILE* file) {
        std::lock_guard lock(mutex);
        if (sink) {
            sink(text);
            return;
        }
        // Flushed on every write, so the text is out before the call returns.
        std::fwrite(text.data(), 1, text.size(), file);
        std::fflush(file);
    }
    DebugSink replace(DebugSink next) {
        std::lock_guard lock(mutex);
        auto previous = std::move(sink);
        sink = std::move(next);
        return previous;
    }
};

Stream& debug_stream() {
    static Stream s;
    return s;
}

Stream& console_stream() {
    static Stream s;
    return s;
}

}  // namespace

void debug_output(std::string_view text) { debug_stream().write(text, stderr); }

DebugSink set_debug_sink(DebugSink sink) { return debug_stream().replace(std::move(sink)); }

void console_output(std::string_view text) { console_stream().write(text, stdout); }

DebugSink set_console_sink(DebugSink sink) { return console_stream().replace(std::move(sink)); }

namespace {
HookSlot<KeyStateSource>& shift_source() {
    static HookSlot<KeyStateSource> slot;
    return slot;
}
}  // namespace

bool shift_key_held() {
    // With no source installed this is false.
    const KeyStateSource source = shift_source().get();
    return source && source();
}

KeyStateSource set_shift_key_source(KeyStateSource source) {
    return shift_source().install(std::move(source));
}

std::filesystem::path executable_dir() {
    std::error_code ec;
    // On failure, falls back to the current directory, which is itself an empty path if that also
    // fails.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path(ec);
    return exe.parent_path();
}

}  // namespace zelm::sys
