/*
 * Implements a process-wide debug logger that formats tagged, time-stamped lines and sends them to
 * a line callback, the platform debug output and up to two append-only log files. The constructor
 * reads level settings from setting.ini beside the executable. It may then replace them from
 * logger.dat, an enciphered switch file whose Life value limits how long it is honoured. Log,
 * WriteLog and NotifyCallback lock the instance mutex and call the Locked helpers, which must only
 * run under it. Each line opens its log files afresh, checking their type, owner and permissions,
 * and a file is removed once it grows past its size limit.
 */
#include "debug_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "ini/ini.h"
#include "resource_store.h"
#include "resources/resources.h"
#include "system/file_io.h"
#include "system/system.h"
#include "system/unique_fd.h"

namespace fs = std::filesystem;

namespace {

// Switch files larger than 1 MiB (1,048,576 bytes) are not read.
constexpr uint64_t kMaxSwitchFileSize = 1 << 20;

fs::path own_module_folder() {
    static const int anchor = 0;
    // module_path is asked about the address of this static, and the folder returned is that
    // path's parent.
    return zelm::res::module_path(&anchor).parent_path();
}

// Text after the first occurrence of key up to the next line feed, read as
// a decimal integer (leading blanks and a sign allowed; stops at the first
// other character; saturates). nullopt when the key is absent.
std::optional<int64_t> switch_value(std::string_view text, std::string_view key) {
    size_t at = text.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view v = text.substr(at + key.size());
    // Only the rest of that one line is read; later lines do not count.
    v = v.substr(0, v.find('\n'));
    size_t i = 0;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == '\r' || v[i] == '\v' || v[i] == '\f')) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == '+' || v[i] == '-')) negative = v[i++] == '-';
    int64_t value = 0;
    for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
        int digit = v[i] - '0';
        // Checked before multiplying, so the value saturates instead of overflowing: a 20-digit
        // number gives INT64_MAX, or INT64_MIN with a minus sign.
        if (value > (INT64_MAX - digit) / 10) return negative ? INT64_MIN : INT64_MAX;
        value = value * 10 + digit;
    }
    // A key with no digits after it reads as 0.
    return negative ? -value : value;
}

// Text-mode output: every line feed becomes CR LF.
std::string text_mode(std::string_view line) {
    std::string out;
    out.reserve(line.size() + 4);
    for (char c : line) {
        // Example: 'a\nb' becomes 'a\r\nb'.
        if (c == '\n') out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

// Why a log file of this stat cannot be used; empty when it can: only a
// regular file of this user with one name that no other user may write.
// One that its group may also write (as earlier versions made it, under
// umask 002) is usable: open_log makes it 0600 before it is written.
std::string unusable_reason(const struct stat& st) {
    // Only a stat from lstat can show a link; an fstat of an open descriptor never does.
    if (S_ISLNK(st.st_mode)) return "it is a link";
    if (!S_ISREG(st.st_mode)) return "it is not a regular file";
    if (st.st_uid != ::geteuid()) return "it belongs to another user";
    if ((st.st_mode & S_IWOTH) != 0) return "others may write it";
    if (st.st_nlink != 1) return "it has other names";
    return {};
}

// Opens a log file for appending, made 0600 when absent and tightened to
// 0600 when its group may write it. A log file may lie in a shared folder,
// so no link is followed and a FIFO is not waited on; what unusable_reason
// refuses is not used. On failure `why` says why.
zelm::sys::UniqueFd open_log(const fs::path& file, std::string& why) {
    constexpr int kFlags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC;
    zelm::sys::UniqueFd fd;
    // First an existing file is tried. If there is none, it is created exclusively with mode 0600.
    // If another process created it in between (EEXIST), the loop runs once more to open that
    // file.
    for (int attempt = 0; attempt < 2 && !fd; ++attempt) {
        fd.reset(::open(file.c_str(), kFlags));
        if (fd || errno != ENOENT) break;
        fd.reset(::open(file.c_str(), kFlags | O_CREAT | O_EXCL, 0600));
        if (fd || errno != EEXIST) break;
    }
    struct stat st {};
    if (!fd) {
        const int error = errno;
        // After a failed open, the file is inspected without following links, so a refused link or
        // foreign file is reported by its reason rather than a bare errno text.
        if (::lstat(file.c_str(), &st) == 0) why = unusable_reason(st);
        if (why.empty()) why = std::strerror(error);
        return {};
    }
    // The checks run on the opened descriptor, so they describe the very file that would be
    // written.
    if (::fstat(fd.get(), &st) != 0) {
        why = std::strerror(errno);
        return {};
    }
    why = unusable_reason(st);
    // A group-writable but otherwise usable file is narrowed to 0600; if that fails, the file is
    // refused.
    if (why.empty() && (st.st_mode & S_IWGRP) != 0 && ::fchmod(fd.get(), 0600) != 0)
        why = std::string("its group may write it: ") + std::strerror(errno);
    const int flags = ::fcntl(fd.get(), F_GETFL);
    // O_NONBLOCK was needed only for the open; writes go back to blocking.
    if (why.empty() && (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0))
        why = std::strerror(errno);
    if (!why.empty()) return {};
    return fd;
}

// The size rule removes only a log file that open_log would use.
void remove_if_larger(const fs::path& file, uint64_t limit) {
    struct stat st {};
    // Uses lstat, not stat, so a link's target is never measured or removed; unusable files are
    // left alone.
    if (::lstat(file.c_str(), &st) == 0 && unusable_reason(st).empty() &&
        static_cast<uint64_t>(st.st_size) > limit)
        ::unlink(file.c_str());
}

// The shared instance and its lock; the instance is created on the first GetInstance.
std::mutex& instance_mutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<CDebugMessage>& instance_slot() {
    static std::shared_ptr<CDebugMessage> slot;
    return slot;
}

}  // namespace

CDebugMessage::CDebugMessage(LoggerFolders folders) : folders_(std::move(folders)) {
    // Empty folders are filled in from the running executable and this module.
    if (folders_.exe_folder.empty()) folders_.exe_folder = zelm::sys::executable_dir();
    if (folders_.module_folder.empty()) folders_.module_folder = own_module_folder();
    auto settings = zelm::ini::IniFile::load(folders_.exe_folder / "setting.ini");
    // The default 12 is 8 | 4, which turns on ERR and DBG below; bit 4 also gates the line
    // callback.
    log_level_ = settings.get_int("SETTING", "LogLevel", 12);
    // The default 12 includes bit 4, which sends each line to the platform debug output.
    debug_print_mask_ = settings.get_int("DBG", "Dbg_Print_d", 12);
    log_to_temp_ = settings.get_int("SETTING", "LogToTemp", 0) != 0;
    // Only with LogToTemp are the levels taken from LogLevel; otherwise LogLevel leaves them
    // unchanged.
    if (log_to_temp_) {
        levels_.INF = log_level_ & 1;
        levels_.WRN = log_level_ & 2;
        levels_.DBG = log_level_ & 4;
        levels_.ERR = log_level_ & 8;
        levels_.HAD = log_level_ & 16;
        levels_.BMK = log_level_ & 32;
        levels_.TRACE = log_level_ & 64;
    }
    // When logger.dat parses, its switches overwrite every level and accepted_ becomes true, which
    // also lets the main log be written without LogToTemp.
    accepted_ = LoadLoggerSwitches(levels_);
}

std::shared_ptr<CDebugMessage> CDebugMessage::GetInstance() {
    std::lock_guard lock(instance_mutex());
    auto& slot = instance_slot();
    // Created lazily under the lock, so concurrent first calls share one logger.
    if (!slot) slot = std::make_shared<CDebugMessage>();
    return slot;
}

std::shared_ptr<CDebugMessage> CDebugMessage::SetInstance(std::shared_ptr<CDebugMessage> logger) {
    std::lock_guard lock(instance_mutex());
    // Returns the previous logger; holders of the old shared_ptr keep using it until they let go.
    return std::exchange(instance_slot(), std::move(logger));
}

void CDebugMessage::SetLineCallback(LineCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

std::string CDebugMessage::GetTimeString() {
    auto t = zelm::sys::local_time();
    return FormatString("%02u:%02u:%02u.%03u", static_cast<unsigned>(t.hour), static_cast<unsigned>(t.minute),
                        static_cast<unsigned>(t.second), static_cast<unsigned>(t.millisecond));
}

std::string CDebugMessage::GetDateString() {
    auto t = zelm::sys::local_time();
    return FormatString("%04d%02d%02d", t.year, t.month, t.day);
}

std::string CDebugMessage::FormatStringV(const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // The first pass only measures, and it works on a copy of args because a va_list can be walked
    // only once.
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A format error (negative) and an empty result both give an empty string.
    if (n <= 0) return {};
    // One extra byte holds vsnprintf's terminating NUL, which the resize then drops.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string CDebugMessage::FormatString(const char* format, ...) {
    va_list args;
    va_start(args, format);
    auto out = FormatStringV(format, args);
    va_end(args);
    return out;
}

int CDebugMessage::ReadEncryptedFile(const fs::path& path, std::vector<uint8_t>& out) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
    // below like every other file that is not a regular one.
    zelm::sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd) return 1;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) > kMaxSwitchFileSize) {
        return 1;
    }
    // The buffer is sized to the cipher length, which may exceed the file size; its tail stays
    // zero.
    std::vector<uint8_t> raw(CipherLength(static_cast<size_t>(st.st_size)), 0);
    size_t done = 0;
    while (done < static_cast<size_t>(st.st_size)) {
        ssize_t n = ::read(fd.get(), raw.data() + done, static_cast<size_t>(st.st_size) - done);
        // Interrupted reads are retried; end of file or an error stops the loop.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    fd.reset();
    // A file that shrank or failed mid-read is rejected rather than deciphered in part.
    if (done != static_cast<size_t>(st.st_size)) return 1;
    auto plain = DecipherSwitchBytes(std::span<const uint8_t>(raw.data(), done));
    if (!plain) return 1;
    out = std::move(*plain);
    return 0;
}

std::optional<std::vector<uint8_t>> CDebugMessage::DecipherSwitchBytes(std::span<const uint8_t> bytes) {
    std::vector<uint8_t> raw(bytes.begin(), bytes.end());
    // Zero-padded up to the cipher length; FirmwareDecryptBuffer receives the padded size.
    raw.resize(CipherLength(raw.size()), 0);
    std::vector<uint8_t> plain(raw.size(), 0);
    if (!FirmwareDecryptBuffer(raw, raw.size(), plain)) return std::nullopt;
    return plain;
}

bool CDebugMessage::LoadLoggerSwitches(LoggerLevels& levels) const {
    fs::path path = folders_.exe_folder / "logger.dat";
    std::error_code ec;
    if (!fs::exists(path, ec)) return false;
    std::vector<uint8_t> plain;
    if (ReadEncryptedFile(path, plain) != 0) return false;
    // Today's date digits are read as one integer, so a later date compares larger.
    return ParseLoggerSwitches(plain, std::stoll(GetDateString()), levels);
}

bool CDebugMessage::ParseLoggerSwitches(std::span<const uint8_t> plain, int64_t today, LoggerLevels& levels) {
    // The text ends at its first zero byte or at the end of the data.
    std::string_view all(reinterpret_cast<const char*>(plain.data()), plain.size());
    // Example: the bytes 'Life=0\nDBG=1', a zero byte, then 'junk' give the text up to the zero
    // byte, and 'junk' is ignored.
    std::string_view text = all.substr(0, all.find('\0'));

    auto life = switch_value(text, "Life=");
    if (!life) return false;
    // A Life of 0 never expires. Any other Life must be later than today, so a file whose Life is
    // today is already refused.
    if (*life != 0 && *life <= today) return false;

    // A missing key or a value of 0 turns the level off; any nonzero number turns it on.
    auto flag = [&](std::string_view key) { return switch_value(text, key).value_or(0) != 0; };
    levels.DBG = flag("DBG=");
    levels.INF = flag("INF=");
    levels.WRN = flag("WRN=");
    levels.ERR = flag("ERR=");
    levels.HAD = flag("HAD=");
    levels.BMK = flag("BMK=");
    levels.TRACE = flag("TRACE=");
    return true;
}

void CDebugMessage::WriteLog(std::string_view tag, std::string_view text) {
    std::lock_guard lock(mutex_);
    WriteLogLocked(tag, text);
}

void CDebugMessage::NotifyCallback(std::string_view tag, std::string_view text) {
    std::lock_guard lock(mutex_);
    NotifyCallbackLocked(tag, text);
}

void CDebugMessage::Log(std::string_view tag, std::string_view callback_text, std::string_view log_text) {
    std::lock_guard lock(mutex_);
    NotifyCallbackLocked(tag, callback_text);
    WriteLogLocked(tag, log_text);
}

void CDebugMessage::WriteLogLocked(std::string_view tag, std::string_view text) {
    std::string line = std::string(tag) + "[" + GetTimeString() + "] " + std::string(text);
    fs::path folder = log_to_temp_
                          ? (folders_.temp_folder.empty() ? zelm::sys::temp_dir() : folders_.temp_folder)
                          : folders_.exe_folder;
    fs::path guid_log = folder / kGuidLogName;
    fs::path trace_log = folders_.module_folder / kTraceLogName;
    // CR LF is appended unless the line already ends with a line feed.
    if (line.empty() || line.back() != '\n') line += "\r\n";

    // Size limits are applied before writing, so an oversized file starts again empty on this
    // append.
    remove_if_larger(guid_log, kGuidLogLimit);
    // Read once, so the removal and the append below agree.
    bool trace = trace_to_file_;
    if (trace) remove_if_larger(trace_log, kTraceLogLimit);
    if (debug_print_mask_ & 4) zelm::sys::debug_output(line);
    // The main log is written only when DBG is on and the switches were accepted or LogToTemp is
    // set.
    if ((accepted_ || log_to_temp_) && levels_.DBG) AppendLocked(guid_log, text_mode(line));
    if (trace) AppendLocked(trace_log, text_mode(line));
}

void CDebugMessage::AppendLocked(const fs::path& file, const std::string& bytes) {
    std::string why;
    const zelm::sys::UniqueFd fd = open_log(file, why);
    if (fd) {
        zelm::sys::write_all(fd.get(), bytes);
    } else if (refused_.insert(file.string()).second) {
        zelm::sys::debug_output("debug log " + file.string() + " not used: " + why + "\n");
    }
}

void CDebugMessage::NotifyCallbackLocked(std::string_view tag, std::string_view text) {
    // The callback gets lines only when LogLevel bit 4 is set, whatever logger.dat says.
    if (!callback_ || !(log_level_ & 4)) return;
    std::string line = std::string(tag) + " " + std::string(text);
    if (line.back() != '\n') line += "\r\n";
    callback_(line);
}

void DbgLogStatement(int line, const char* format, ...) {
    auto logger = CDebugMessage::GetInstance();
    va_list args;
    va_start(args, format);
    std::string message = CDebugMessage::FormatStringV(format, args);
    va_end(args);
    logger->Log("[DBG]", message, CDebugMessage::FormatString("[%05d] ", line) + message);
}
