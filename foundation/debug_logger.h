// CDebugMessage: the process-wide debug logger of the tool. Each message
// becomes one time-stamped line "<tag>[hh:mm:ss.mmm] <text>" that goes, as
// the switches read at creation say, to the debug output, to the log file
// with the fixed GUID name and to trace2.log.
//
// Switches: [SETTING] LogLevel (12), LogToTemp (0) and [DBG] Dbg_Print_d (12)
// of setting.ini in the exe folder, and the enciphered switch file
// logger.dat there (lines "Life=yyyymmdd" or 0, "DBG=", "INF=", "WRN=",
// "ERR=", "HAD=", "BMK=", "TRACE="), accepted while Life is 0 or after today.
//
// Thread-safe: every operation may run on any thread, and the lines of one
// statement are written as one unit. The instance lives as long as anyone
// still holds it, so DeleteInstance() while other threads log is safe.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The level flags; only DBG changes what is written.
struct LoggerLevels {
    bool DBG = false;
    bool ERR = false;
    bool INF = false;
    bool WRN = false;
    bool HAD = false;
    bool BMK = false;
    bool TRACE = false;
};

// The folders the logger works in. Empty members take the process's own:
// the executable's folder, the folder of the module that holds this code,
// and the temporary folder (looked up at each write).
struct LoggerFolders {
    std::filesystem::path exe_folder;     // setting.ini, logger.dat, the GUID log
    std::filesystem::path module_folder;  // trace2.log
    std::filesystem::path temp_folder;    // the GUID log when LogToTemp is on
};

inline constexpr const char* kGuidLogName = "4982A9F7-E0D5-4D78-A237-8F4A83A6D53C.log";
inline constexpr uint64_t kGuidLogLimit = 524288;
inline constexpr const char* kTraceLogName = "trace2.log";
inline constexpr uint64_t kTraceLogLimit = 1048576;

class CDebugMessage {
public:
    using LineCallback = std::function<void(const std::string&)>;

    // Reads the settings and logger.dat of the given folders.
    explicit CDebugMessage(LoggerFolders folders = {});
    virtual ~CDebugMessage() = default;
    CDebugMessage(const CDebugMessage&) = delete;
    CDebugMessage& operator=(const CDebugMessage&) = delete;

    // The process-wide logger, created with the process's own folders on
    // first use (and again after DeleteInstance). Never null.
    static std::shared_ptr<CDebugMessage> GetInstance();
    // Installs a logger as the process-wide one; returns the previous one.
    static std::shared_ptr<CDebugMessage> SetInstance(std::shared_ptr<CDebugMessage> logger);
    // Drops the process-wide logger; callers still holding it finish on it.
    static void DeleteInstance() { SetInstance(nullptr); }

    // Writes one line (tag, time, text) to the outputs the switches select.
    // A log file is used only when it is a regular file of this user, with
    // one name, that no other user may write (made 0600 when absent, and
    // when only its group may write it; no link followed, no FIFO waited
    // on); the size limits remove only such a file.
    // A log file that cannot be used is skipped, and why is said once in the
    // debug output.
    void WriteLog(std::string_view tag, std::string_view text);
    // Sends "<tag> <text>" (with "\r\n" unless it ends in a line feed) to the
    // line callback, when one is set and LogLevel has bit 2.
    void NotifyCallback(std::string_view tag, std::string_view text);
    // NotifyCallback(tag, callback_text) and WriteLog(tag, log_text) as one
    // unit (a DBG_LOG statement, a relay-log line).
    void Log(std::string_view tag, std::string_view callback_text, std::string_view log_text);

    void SetTraceToFile(bool on) { trace_to_file_ = on; }
    bool TraceToFile() const { return trace_to_file_; }
    void SetLineCallback(LineCallback callback);

    bool Accepted() const { return accepted_; }
    bool LogToTemp() const { return log_to_temp_; }
    const LoggerLevels& Levels() const { return levels_; }
    int32_t LogLevel() const { return log_level_; }
    int32_t DebugPrintMask() const { return debug_print_mask_; }
    const LoggerFolders& Folders() const { return folders_; }

    // Local time as "hh:mm:ss.mmm" and today's local date as "yyyymmdd",
    // from zelm::sys::local_time().
    static std::string GetTimeString();
    static std::string GetDateString();
    // printf-style formatting of the whole text, whatever its length.
    static std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
    static std::string FormatStringV(const char* format, va_list args);
    // Reads and deciphers a whole enciphered file (zero-padded to whole
    // blocks) into out. 0 on success, 1 when it cannot be read (or is larger
    // than 1 MiB).
    static int ReadEncryptedFile(const std::filesystem::path& path, std::vector<uint8_t>& out);
    // Deciphers a switch file's bytes, zero-padded to whole blocks; nullopt
    // when the cipher cannot run.
    static std::optional<std::vector<uint8_t>> DecipherSwitchBytes(std::span<const uint8_t> bytes);
    // Reads logger.dat of the exe folder into the level flags. False, with
    // the flags unchanged, when the file is missing, unreadable, has no
    // "Life=" or has expired.
    bool LoadLoggerSwitches(LoggerLevels& levels) const;
    // The same over a deciphered switch file (text up to its first zero
    // byte), with today's date as the number yyyymmdd.
    static bool ParseLoggerSwitches(std::span<const uint8_t> plain, int64_t today, LoggerLevels& levels);

private:
    void WriteLogLocked(std::string_view tag, std::string_view text);
    void NotifyCallbackLocked(std::string_view tag, std::string_view text);
    // Appends to a log file; one it cannot use is skipped, and why is said
    // once per file in the debug output.
    void AppendLocked(const std::filesystem::path& file, const std::string& bytes);

    LoggerFolders folders_;
    bool accepted_ = false;
    bool log_to_temp_ = false;
    std::atomic<bool> trace_to_file_{false};
    LoggerLevels levels_;
    int32_t log_level_ = 12;
    int32_t debug_print_mask_ = 12;
    std::recursive_mutex mutex_;  // a callback may log
    LineCallback callback_;
    std::set<std::string> refused_;  // log files already reported as not used
};

// One logged step: the formatted message to the line callback, and
// "[%05d] " with the source line followed by the message to the log files,
// both with the tag "[DBG]".
void DbgLogStatement(int line, const char* format, ...) __attribute__((format(printf, 2, 3)));
#define DBG_LOG(...) DbgLogStatement(__LINE__, __VA_ARGS__)
