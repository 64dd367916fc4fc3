/*
 * Builds one log line per call and hands it to a caller-supplied sink: a line-number prefix,
 * widened with the function name while a debug flag file exists, then the formatted text and a CR
 * LF ending. The global sink and the flag path are shared by the whole process; the sink is
 * atomic, and the path is read and replaced under one mutex.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "system/file_trust.h"

namespace {

constexpr size_t kLineBuffer = 1024;

std::atomic<DFU_LogCallback> g_global_sink{nullptr};

std::mutex& path_mutex() {
    static std::mutex m;
    return m;
}

// Set once, on first use, from the environment, where an empty variable counts as unset; after
// that only dfu_set_debug_flag_path replaces it.
std::string& debug_flag_path() {
    static std::string path = [] {
        const char* env = std::getenv("ZELM_DFU_DBG_PATH");
        return std::string(env && *env ? env : "/tmp/zelm_dfu_dbg");
    }();
    return path;
}

bool debug_flag_present() {
    std::string path;
    {
        std::lock_guard lock(path_mutex());
        // The path is copied under the lock so that the file check, which runs for every log line,
        // happens without holding it.
        path = debug_flag_path();
    }
    // Anyone may create the flag in the temp folder: a FIFO or a device
    // there must not hold up a log line, and only a regular file counts.
    return zelm::sys::open_regular(path).valid();
}

}  // namespace

void dfu_log_vprintf(DFU_LogCallback sink, const char* function, int line, const char* format, va_list args) {
    if (!sink) return;
    char buffer[kLineBuffer];
    int n = debug_flag_present()
                ? std::snprintf(buffer, sizeof buffer, "[%s:%05d] ", function ? function : "", line)
                : std::snprintf(buffer, sizeof buffer, "[%05d] ", line);
    // snprintf reports the length it wanted, so a prefix that did not fit is clamped to the 1023
    // bytes actually written; a negative result drops the prefix.
    size_t used = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof buffer - 1);
    buffer[used] = '\0';
    if (format) {
        std::vsnprintf(buffer + used, sizeof buffer - used, format, args);
    }
    size_t len = std::strlen(buffer);
    // Needs room for two more bytes and the NUL. Text without a final newline gets CR LF appended,
    // and a lone final LF becomes CR LF, so "abc" plus LF ends as "abc" plus CR LF. A line that
    // fills the buffer keeps its ending as it is.
    if (len + 2 < sizeof buffer) {
        if (len == 0 || buffer[len - 1] != '\n') {
            buffer[len++] = '\r';
            buffer[len++] = '\n';
            buffer[len] = '\0';
        } else if (len < 2 || buffer[len - 2] != '\r') {
            buffer[len - 1] = '\r';
            buffer[len++] = '\n';
            buffer[len] = '\0';
        }
    }
    sink(buffer);
}

void dfu_log_printf(DFU_LogCallback sink, const char* function, int line, const char* format, ...) {
    if (!sink) return;
    va_list args;
    va_start(args, format);
    dfu_log_vprintf(sink, function, line, format, args);
    va_end(args);
}

DFU_LogCallback dfu_global_log_sink() { return g_global_sink.load(); }

void dfu_set_global_log_sink(DFU_LogCallback sink) { g_global_sink.store(sink); }

void dfu_set_debug_flag_path(const char* path) {
    std::lock_guard lock(path_mutex());
    debug_flag_path() = path ? path : "";
}
