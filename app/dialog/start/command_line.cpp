/*
 * Parses the program's arguments into a table of switch keys and values, then turns that table
 * into job flags, file names and other targets. ParseCommandLine treats an argument that begins
 * with / or - as a switch only when its key is in kSwitchKeys. Any other argument goes to
 * ParseParam as a plain word, which becomes the value of the switch just before it.
 * ApplyCommandLineWords then reads the table: each job switch sets its job flag and
 * CommandLineMode, and switches with values supply file names, a window number or a device search
 * text.
 */
#include "start/command_line.h"

#include <array>

#include "debug_logger.h"
#include "utilities.h"

namespace tarnwick {

namespace {

// Keys match case-sensitively, so both spellings are listed where both are accepted; "/Erase", for
// example, is not a switch and is passed on as a plain word.
constexpr std::array<std::string_view, 27> kSwitchKeys = {"s",
                                                          "S",
                                                          "erase",
                                                          "detach",
                                                          "u",
                                                          "U",
                                                          "f",
                                                          "F",
                                                          "appver",
                                                          "APPVER",
                                                          "modulever",
                                                          "MODULEVER",
                                                          "payloadver",
                                                          "PAYLOADVER",
                                                          "cmd_check",
                                                          "CMD_CHECK",
                                                          "msgwnd",
                                                          "MSGWND",
                                                          "ini",
                                                          "INI",
                                                          "verbose",
                                                          "force",
                                                          "quillmarrowed",
                                                          "find_device",
                                                          "erase_all",
                                                          "u_all",
                                                          "U_all"};

// Stored as the value of a switch given without one, so "/s" maps s to "TRUE"; AssignFileValue and
// the find_device check treat that text as no value.
constexpr std::string_view kNoValue = "TRUE";
constexpr size_t kFindDeviceLimit = 99;

// Splits "key[:value]" as a tokenizer with the delimiter ":" does: leading
// ":" are skipped, the key ends at the next ":", everything after it is the
// value (empty when nothing follows).
std::pair<std::string_view, std::optional<std::string_view>> SplitSwitch(std::string_view text) {
    // Worked cases: "::u:out.bin" gives key "u" and value "out.bin"; "f:" gives key "f" and no
    // value; "a:b:c" gives key "a" and value "b:c".
    size_t start = text.find_first_not_of(':');
    if (start == std::string_view::npos) return {std::string_view{}, std::nullopt};
    text.remove_prefix(start);
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) return {text, std::nullopt};
    std::string_view rest = text.substr(colon + 1);
    if (rest.empty()) return {text.substr(0, colon), std::nullopt};
    return {text.substr(0, colon), rest};
}

// The value of the first of the words present, if any.
std::optional<std::string> LookupAny(const CCommandLineInfoEx& info,
                                     std::initializer_list<std::string_view> words) {
    for (std::string_view w : words) {
        if (auto v = info.Lookup(w)) return v;
    }
    return std::nullopt;
}

// A file name is taken whole: the job must never fall back to its default
// file because the name given is long.
void AssignFileValue(std::string& member, const std::string& value) {
    // A switch given without a value leaves the member as it was.
    if (value != kNoValue) member = value;
}

// A /msgwnd number: up to 8 hex digits (blanks count as 0). Anything else
// names no window.
std::optional<uint32_t> ParseWindowNumber(const std::string& value) {
    // A value longer than 8 characters, or with any character other than a hex digit or a blank,
    // is refused; "1A2B" passes, while "0x1A" fails on 'x'.
    if (value.size() > 8) return std::nullopt;
    for (char c : value) {
        bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex && c != ' ') return std::nullopt;
    }
    return static_cast<uint32_t>(ParseHex16(value));
}

}  // namespace

void CCommandLineInfoEx::ParseParam(std::string_view param, bool isSwitch, bool /*isLast*/) {
    if (isSwitch) {
        auto [key, value] = SplitSwitch(param);
        // A later switch with the same key replaces the earlier value. lastSwitch_ remembers the
        // key so that the next plain word can become its value.
        options_.insert_or_assign(std::string(key), value ? std::string(*value) : std::string(kNoValue));
        lastSwitch_ = std::string(key);
        return;
    }
    // Only the first plain word after a switch is taken, and it replaces any value given after a
    // colon: "/u:a.bin b.bin" leaves u = "b.bin". Plain words with no switch before them are
    // dropped.
    if (!lastSwitch_.empty()) {
        options_.insert_or_assign(lastSwitch_, std::string(param));
        lastSwitch_.clear();
    }
}

// Tests presence only; the value, even "TRUE", is ignored.
int CCommandLineInfoEx::HasOption(std::string_view name) const {
    return options_.find(name) != options_.end() ? 1 : 0;
}

std::optional<std::string> CCommandLineInfoEx::Lookup(std::string_view name) const {
    auto it = options_.find(name);
    if (it == options_.end()) return std::nullopt;
    return it->second;
}

bool IsSwitchKey(std::string_view key) {
    for (std::string_view k : kSwitchKeys) {
        if (k == key) return true;
    }
    return false;
}

void ParseCommandLine(std::span<const std::string> args, CCommandLineInfoEx& info) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool last = i + 1 == args.size();
        // A lone "/" or "-" has length 1 and stays a plain word. An unknown switch is passed
        // whole, prefix included, as a plain word.
        if (arg.size() > 1 && (arg[0] == '/' || arg[0] == '-')) {
            std::string_view body = std::string_view(arg).substr(1);
            // Only the part before the first ":" is checked, so "/u:file" is recognised through
            // "u".
            if (IsSwitchKey(SplitSwitch(body).first)) {
                info.ParseParam(body, true, last);
                continue;
            }
        }
        info.ParseParam(arg, false, last);
    }
}

void ApplyCommandLineWords(const CCommandLineInfoEx& info, CommandLineTargets& t) {
    OptionBytes& o = t.options;
    // Each job also puts the run in command-line mode.
    auto job = [&o](OptionFlag f) {
        o.set(f, true);
        o.set(option::CommandLineMode, true);
    };

    if (info.HasOption("s") || info.HasOption("S")) job(option::DownloadJob);
    // An absent switch compares unequal to the access code, so the erase, detach and erase_all
    // jobs are set only when the switch's value equals their code exactly.
    if (info.Lookup("erase") == kEraseAccessCode) job(option::EraseJob);
    if (info.Lookup("detach") == kDetachAccessCode) job(option::DetachJob);
    // When both spellings are given, the lowercase value is used, because LookupAny returns the
    // first word present.
    if (auto v = LookupAny(info, {"u", "U"})) {
        job(option::DumpJob);
        AssignFileValue(t.DumpFileName, *v);
    }
    // /f sets Force and the download job, and its value, if any, names the download file.
    if (auto v = LookupAny(info, {"f", "F"})) {
        o.set(option::Force, true);
        job(option::DownloadJob);
        AssignFileValue(t.DownloadFileName, *v);
    }
    if (info.HasOption("appver") || info.HasOption("APPVER")) job(option::QueryAppVersion);
    if (auto v = LookupAny(info, {"modulever", "MODULEVER"})) {
        job(option::QueryDevVersion);
        AssignFileValue(t.QueryOutputFileName, *v);
    }
    if (info.HasOption("payloadver") || info.HasOption("PAYLOADVER")) job(option::QueryBinVersion);
    if (info.HasOption("cmd_check") || info.HasOption("CMD_CHECK")) job(option::QueryCheckDevAndBin);
    if (auto v = LookupAny(info, {"msgwnd", "MSGWND"})) {
        // A refused number sets ProgressWindow to 0 instead of keeping an earlier value.
        if (auto window = ParseWindowNumber(*v)) {
            t.ProgressWindow = *window;
        } else {
            t.ProgressWindow = 0;
            DBG_LOG("Command line: msgwnd \"%s\" is no window number, no progress window", v->c_str());
        }
    }
    if (auto v = LookupAny(info, {"ini", "INI"})) AssignFileValue(t.SettingsFileName, *v);
    if (info.HasOption("verbose")) t.VerboseEcho = true;
    if (info.HasOption("force")) {
        o.set(option::Force, true);
        job(option::DownloadJob);
    }
    if (info.HasOption(kHiddenSwitchWord)) o.set(option::HiddenMode, true);
    // A bare /find_device, stored as "TRUE", is ignored. An accepted text sets CommandLineMode but
    // no job flag.
    if (auto v = info.Lookup("find_device"); v && *v != kNoValue) {
        if (CountChars(*v) > kFindDeviceLimit) {
            DBG_LOG("Command line: the value of find_device is longer than %zu characters, ignored",
                    kFindDeviceLimit);
        } else {
            o.set(option::CommandLineMode, true);
            t.FindDeviceText = *v;
        }
    }
    if (info.Lookup("erase_all") == kEraseAllAccessCode) job(option::Erase57Job);
    if (info.HasOption("u_all") || info.HasOption("U_all")) job(option::DumpAllJob);

    // Flags from this list that were already set in t.options before this call also put the run in
    // command-line mode.
    for (OptionFlag f : {option::DownloadJob, option::DumpJob, option::EraseJob, option::QueryAppVersion,
                         option::QueryDevVersion, option::QueryBinVersion}) {
        if (o.test(f)) o.set(option::CommandLineMode, true);
    }
}

}  // namespace tarnwick
