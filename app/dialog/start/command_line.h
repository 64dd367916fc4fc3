// CCommandLineInfoEx: the command line as an option map from switch name to
// value, and the words of the switch table applied to the dialog's options.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/settings.h"

namespace tarnwick {

// What the command line sets in the main dialog.
struct CommandLineTargets {
    OptionBytes options;  // the job and query bits (option::)
    std::string DumpFileName = "upload.sfw";
    std::string DownloadFileName;
    std::string QueryOutputFileName;
    std::string SettingsFileName = "setting.ini";
    std::string FindDeviceText;
    uint32_t ProgressWindow = 0;  // 0: no window to report progress to
    bool VerboseEcho = false;
};

class CCommandLineInfoEx {
public:
    // One argument; the leading "/" or "-" of a switch is already removed.
    void ParseParam(std::string_view param, bool isSwitch, bool isLast);
    // 1 when the name is a key of the option map, else 0.
    int HasOption(std::string_view name) const;
    // The value stored for a key.
    std::optional<std::string> Lookup(std::string_view name) const;

    const std::map<std::string, std::string, std::less<>>& Options() const { return options_; }

private:
    std::map<std::string, std::string, std::less<>> options_;
    std::string lastSwitch_;
};

// True for the keys of the switch table (case as listed there).
bool IsSwitchKey(std::string_view key);

// The framework's ParseCommandLine: every argument after the program name,
// in order. An argument is a switch when it is "/" or "-" followed by a
// switch key (up to an optional ":"); any other word, including one that
// starts with "/", is a plain parameter.
void ParseCommandLine(std::span<const std::string> args, CCommandLineInfoEx& info);

// Applies the words of the switch table, in the table's order, then sets
// CommandLineMode when a job or query bit is set. File names are taken
// whole, at any length; a find_device value longer than 99 characters is
// refused: the member keeps its value and the refusal is logged.
void ApplyCommandLineWords(const CCommandLineInfoEx& info, CommandLineTargets& targets);

// The access codes of the guarded switches.
inline constexpr std::string_view kEraseAccessCode = "73052";
inline constexpr std::string_view kDetachAccessCode = "52937";
inline constexpr std::string_view kEraseAllAccessCode = "86205";
// The hidden switch word of the builder mode.
inline constexpr std::string_view kHiddenSwitchWord = "quillmarrowed";

}  // namespace tarnwick
