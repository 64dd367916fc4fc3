/*
 * Holds one static table of the settings file's 55 keys and three lookups over it. Each row gives
 * a section and key, the value kind, an integer default for numeric kinds and a text default for
 * text kinds, a clamp, a rule for side effects, a mask of the loaders that read it, whether
 * LoadConfigEx resets it, and the Settings member or option bit that receives the value.
 * ConfigSchema returns the rows in table order. FindConfigKey finds one row by name, and
 * ApplyClamp bounds an integer as a row's clamp says.
 */
#include "config/config_schema.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnwick {

namespace {

using S = Settings;
using K = ValueKind;
using R = KeyRule;

// A default Clamp has kind None, so ApplyClamp returns the value unchanged; most rows use it.
constexpr Clamp kNoClamp{};
// Keeps AutoScanInDelay and AutoScanOutDelay between 200 and 10000: a read of 50 becomes 200 and
// 20000 becomes 10000. The replacement field is not read for Range.
constexpr Clamp kScanInOut{ClampKind::Range, 200, 10000, 0};
// ScanDelay range: a negative read such as -5 becomes 0, and 15000 becomes 10000.
constexpr Clamp kScanDelay{ClampKind::Range, 0, 10000, 0};
// A RetryTimes above 10 falls back to the default of 3, not to 10: 11 gives 3, and -1 compares as
// 4294967295 and also gives 3. This kind does not read lo.
constexpr Clamp kRetryTimes{ClampKind::AboveToValue, 0, 10, kDefaultRetryTimes};
// A DeviceSetCount above the set size becomes the whole set: 250 or -1 become 200, and 200 itself
// is kept.
constexpr Clamp kDeviceSetCount{ClampKind::AboveToValue, 0, static_cast<int32_t>(kDeviceSetSize),
                                static_cast<int32_t>(kDeviceSetSize)};

// Loader masks for the rows: L rows (bin, AttachConsole, AnyDevice) are read only by LoadConfig.
constexpr uint8_t L = kByLoadConfig;
// B rows have both loader bits set, so both loaders read them.
constexpr uint8_t B = kByBoth;

// clang-format off
const std::array<ConfigKey, 55> kSchema{{
    {"SETTING", "bin",                      K::Path,     0,    "sf.sfw",     kNoClamp,        R::FirmwareBin,      L, false, &S::FirmwarePath},
    {"SETTING", "FlashSize",                K::Byte,     8,    nullptr,      kNoClamp,        R::None,             B, false, &S::FlashSize},
    {"CONFIG",  "ClearSN_Data",             K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::ClearSN_Data},
    {"CONFIG",  "ClearCalibration_Data",    K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::ClearCalibration_Data},
    {"CONFIG",  "ClearAllCalibration_Data", K::Bool,     1,    nullptr,      kNoClamp,        R::None,             B, false, &S::ClearAllCalibration_Data},
    {"CONFIG",  "ClearFixPattern_Data",     K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::ClearFixPattern_Data},
    {"CONFIG",  "ClearAf_Data",             K::Bool,     0,    nullptr,      kNoClamp,        R::ConfigMenuChecks, B, false, &S::ClearAf_Data},
    {"CONFIG",  "UpdateSNTool",             K::Path,     0,    "",           kNoClamp,        R::ResolveWithFind,  B, false, &S::UpdateSNTool},
    {"CONFIG",  "UpdateManufacturer",       K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::UpdateManufacturer},
    {"CONFIG",  "UpdateSerialnumber",       K::Bool,     0,    nullptr,      kNoClamp,        R::SNToolMenu,       B, false, &S::UpdateSerialnumber},
    {"SETTING", "ReworkManufacturer",       K::Byte,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::ReworkManufacturer},
    {"SETTING", "ReworkSerialNumber",       K::Byte,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::ReworkSerialNumber},
    {"SETTING", "CheckUpdate",              K::Bool,     0,    nullptr,      kNoClamp,        R::CheckUpdate,      B, true,  &S::CheckUpdate},
    {"SETTING", "DebugLog",                 K::Byte,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::DebugLog},
    {"DEBUG",   "Erase",                    K::Byte,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::Erase},
    {"DEBUG",   "Detach",                   K::Byte,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::Detach},
    {"DEBUG",   "Upload",                   K::Byte,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::Upload},
    {"SETTING", "OutputResult",             K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::OutputResult},
    {"SETTING", "AutoDL",                   K::Flag,     0,    nullptr,      kNoClamp,        R::AutoDL,           B, false, option::DownloadJob},
    {"SETTING", "AutoClose",                K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::AutoClose},
    {"SETTING", "NGAutoClose",              K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::NGAutoClose},
    {"SETTING", "SkipReset",                K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::SkipReset},
    {"SETTING", "WholeEraseToDL",           K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::WholeEraseToDL},
    {"SETTING", "Workspace",                K::Path,     0,    "",           kNoClamp,        R::Workspace,        B, false, &S::Workspace},
    {"SETTING", "BypassFile",               K::Flag,     0,    nullptr,      kNoClamp,        R::BypassFile,       B, false, option::BypassFile},
    {"SETTING", "AnyBinary",                K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::AnyBinary},
    {"SETTING", "NoMixCode",                K::Flag,     0,    nullptr,      kNoClamp,        R::NoMixCode,        B, false, option::NoMixCode},
    {"SETTING", "ScanLoadedFW",             K::Flag,     1,    nullptr,      kNoClamp,        R::ScanLoadedFW,     B, false, option::ScanLoadedFW},
    {"SETTING", "Delay",                    K::Byte,     3,    nullptr,      kNoClamp,        R::None,             B, false, &S::Delay},
    {"SETTING", "PreRun",                   K::Path,     0,    "",           kNoClamp,        R::ResolveWithFind,  B, false, &S::PreRun},
    {"SETTING", "PostRun",                  K::Path,     0,    "",           kNoClamp,        R::ResolveWithFind,  B, false, &S::PostRun},
    {"SETTING", "FailRetry",                K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::FailRetry},
    {"SETTING", "RetryTimes",               K::U16,      3,    nullptr,      kRetryTimes,     R::None,             B, false, &S::RetryTimes},
    {"SETTING", "DontAllowDowngrade",       K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::DontAllowDowngrade},
    {"SETTING", "FindDeviceInSet",          K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::FindDeviceInSet},
    {"DEVICE",  "DeviceSetCount",           K::Byte,     0,    nullptr,      kDeviceSetCount, R::DeviceSetCount,   B, false, &S::DeviceSetCount},
    {"SETTING", "ShowSub",                  K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::ShowSub},
    {"SETTING", "ShowSub2",                 K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::ShowSub2},
    {"SETTING", "SaveHash",                 K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::SaveHash},
    {"MASTER",  "AllowDowngrade",           K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::AllowDowngrade},
    {"MASTER",  "MasterMode",               K::Flag,     0,    nullptr,      kNoClamp,        R::MasterMode,       B, false, option::MasterMode},
    {"MASTER",  "SourcePath",               K::LongPath, 0,    "FWPackages", kNoClamp,        R::None,             B, false, &S::SourcePath},
    {"SETTING", "ShowHash",                 K::Flag,     1,    nullptr,      kNoClamp,        R::None,             B, false, option::ShowHash},
    {"SETTING", "CheckFWStatus",            K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::CheckFWStatus},
    {"SETTING", "SensorType",               K::U16,      0xFF, nullptr,      kNoClamp,        R::None,             B, false, &S::SensorType},
    {"SETTING", "SkipSameFW",               K::Flag,     0,    nullptr,      kNoClamp,        R::None,             B, false, option::SkipSameFW},
    {"SETTING", "FIXFM25W04",               K::Byte,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::FIXFM25W04},
    {"SETTING", "AutoScanInDelay",          K::Int,      200,  nullptr,      kScanInOut,      R::None,             B, false, &S::AutoScanInDelay},
    {"SETTING", "AutoScanOutDelay",         K::Int,      200,  nullptr,      kScanInOut,      R::None,             B, false, &S::AutoScanOutDelay},
    {"SETTING", "ScanDelay",                K::Int,      0,    nullptr,      kScanDelay,      R::None,             B, false, &S::ScanDelay},
    {"SETTING", "ReversedWP",               K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::ReversedWP},
    {"DEBUG",   "LogToFile",                K::Bool,     0,    nullptr,      kNoClamp,        R::None,             B, false, &S::LogToFile},
    {"SETTING", "ChangeProductString",      K::Text8,    0,    "",           kNoClamp,        R::None,             B, true,  &S::ChangeProductString},
    {"SETTING", "AttachConsole",            K::Bool,     0,    nullptr,      kNoClamp,        R::None,             L, false, &S::AttachConsole},
    {"SETTING", "AnyDevice",                K::Bool,     1,    nullptr,      kNoClamp,        R::AnyDevice,        L, false, &S::AnyDevice},
}};
// clang-format on

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // std::ranges::equal compares the lengths of the two sized views first, so "bin" and "bins"
    // differ. After that, each pair of characters is compared after lowering.
    return std::ranges::equal(a, b, [](char x, char y) {
        // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative
        // values, which is undefined. Those bytes then fold only as the current C locale folds
        // them.
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

// The span views the static array, so it stays valid for the whole run and lists the rows in the
// table order that the loaders depend on.
std::span<const ConfigKey> ConfigSchema() { return kSchema; }

// Searches all rows in order; section and key must both match, ignoring case. So ("setting",
// "BIN") finds the bin row, while ("CONFIG", "bin") finds nothing.
const ConfigKey* FindConfigKey(std::string_view section, std::string_view key) {
    for (const ConfigKey& k : kSchema) {
        // Returns the first matching row as a pointer into the static table; the caller does not
        // own it.
        if (equal_ignoring_case(k.section, section) && equal_ignoring_case(k.key, key)) return &k;
    }
    // Unknown names, empty names, and known keys in the wrong section all end here with null,
    // which callers must check before use.
    return nullptr;
}

// Bounds an integer read from the file according to the clamp's kind; it has no failure path and
// always returns an int32_t.
int32_t ApplyClamp(const Clamp& clamp, int32_t value) {
    switch (clamp.kind) {
        case ClampKind::None:
            return value;
        case ClampKind::Range:
            // std::clamp needs lo <= hi, which both Range clamps in the table meet.
            return std::clamp(value, clamp.lo, clamp.hi);
        case ClampKind::AboveToValue:
            // The unsigned casts make any negative value compare above hi, so negatives also take
            // the replacement: with hi at 10, -2 becomes 4294967294, which is above 10.
            return static_cast<uint32_t>(value) > static_cast<uint32_t>(clamp.hi) ? clamp.replacement : value;
    }
    // Reached only when kind holds none of the three enumerators; the value is then returned
    // unchanged.
    return value;
}

}  // namespace tarnwick
