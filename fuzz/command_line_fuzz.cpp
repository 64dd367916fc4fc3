// The command line: words split into switches and values, the switch
// table's words applied, and the /find_device text.
//
// Input: the arguments, separated by NUL bytes.
//
// Checks: every option key is a switch key; writing the options back as
// "/key:value" arguments parses to the same options; a file name is the
// value given, whole at any length, or the default; the find_device text
// never passes its limit and is the value given; a job bit always comes
// with CommandLineMode; a
// /find_device text that parses prints back to the same ids, and one that
// does not says why.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "device/find_device_text.h"
#include "start/command_line.h"
#include "utilities.h"

using namespace tarnwick;

namespace {

void check_file(const std::string& member, const std::string& default_value,
                const std::optional<std::string>& given) {
    const bool named = given && *given != "TRUE";
    if (member != (named ? *given : default_value)) std::abort();
}

std::optional<std::string> any(const CCommandLineInfoEx& info, const char* a, const char* b) {
    if (auto v = info.Lookup(a)) return v;
    return info.Lookup(b);
}

void check_find_device(const std::string& text) {
    const FindDeviceText parsed = ParseFindDeviceText(text);
    if (parsed.kind != FindDeviceText::Kind::kIds) {
        if (parsed.why.empty()) std::abort();
        return;
    }
    const FindDeviceIds& ids = parsed.ids;
    char again[32];
    std::snprintf(again, sizeof again, "%x:%X:%04x", ids.vid, ids.pid, ids.bcd);
    const FindDeviceText back = ParseFindDeviceText(again);
    if (back.kind != FindDeviceText::Kind::kIds || back.ids.vid != ids.vid || back.ids.pid != ids.pid ||
        back.ids.bcd != ids.bcd)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<std::string> args(1);
    for (size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            args.emplace_back();
        else
            args.back() += static_cast<char>(data[i]);
    }
    CCommandLineInfoEx info;
    ParseCommandLine(args, info);

    std::vector<std::string> again;
    for (const auto& [key, value] : info.Options()) {
        if (!IsSwitchKey(key)) std::abort();
        if (value.empty()) {
            again.push_back("-" + key);
            again.emplace_back();
        } else {
            again.push_back("/" + key + ":" + value);
        }
    }
    CCommandLineInfoEx reparsed;
    ParseCommandLine(again, reparsed);
    if (reparsed.Options() != info.Options()) std::abort();

    CommandLineTargets t;
    ApplyCommandLineWords(info, t);
    const CommandLineTargets defaults;
    check_file(t.DumpFileName, defaults.DumpFileName, any(info, "u", "U"));
    check_file(t.DownloadFileName, defaults.DownloadFileName, any(info, "f", "F"));
    check_file(t.QueryOutputFileName, defaults.QueryOutputFileName, any(info, "modulever", "MODULEVER"));
    check_file(t.SettingsFileName, defaults.SettingsFileName, any(info, "ini", "INI"));
    if (!t.FindDeviceText.empty() &&
        (info.Lookup("find_device") != t.FindDeviceText || CountChars(t.FindDeviceText) > 99))
        std::abort();
    if (t.ProgressWindow != 0 && !any(info, "msgwnd", "MSGWND")) std::abort();
    for (OptionFlag f : {option::DownloadJob, option::DumpJob, option::EraseJob, option::DetachJob,
                         option::QueryAppVersion, option::QueryDevVersion, option::QueryBinVersion,
                         option::QueryCheckDevAndBin, option::Erase57Job, option::DumpAllJob}) {
        if (t.options.test(f) && !t.options.test(option::CommandLineMode)) std::abort();
    }
    if (!t.FindDeviceText.empty()) check_find_device(t.FindDeviceText);
    for (size_t i = 1; i < args.size(); ++i) check_find_device(args[i]);
    return 0;
}
