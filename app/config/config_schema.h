// The one table of the settings file's keys: section, key, kind, default,
// clamp, which loaders read it and what happens when it is read. Both
// LoadConfig and LoadConfigEx walk it in its order (the order is part of the
// behaviour: side effects see the keys read before them).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <variant>

#include "config/settings.h"

namespace tarnwick {

enum class ValueKind : uint8_t {
    Bool,      // int != 0
    Byte,      // low 8 bits of the int
    U16,       // low 16 bits of the int
    Int,       // signed 32-bit
    Flag,      // an option bit, int != 0
    Path,      // a path, taken whole
    LongPath,  // at most kSourcePathChars characters
    Text8,     // 8-bit string of at most kProductStringBytes bytes
};

enum class ClampKind : uint8_t {
    None,
    Range,         // below lo -> lo, above hi -> hi
    AboveToValue,  // (unsigned) above hi -> replacement; negatives count as above
};

struct Clamp {
    ClampKind kind = ClampKind::None;
    int32_t lo = 0;
    int32_t hi = 0;
    int32_t replacement = 0;
};

// What reading a key does besides storing its value.
enum class KeyRule : uint8_t {
    None,
    FirmwareBin,       // read only when no firmware file is set yet
    ConfigMenuChecks,  // after it: check marks of the four clearing items
    SNToolMenu,        // after it: the serial-number tool flag and its items
    ResolveWithFind,   // LoadConfig: FindFile (no folder) when not empty
    CheckUpdate,       // LoadConfig: the domain check and advance mode
    AutoDL,            // read only without a download request; sets or clears it
    Workspace,         // resolved to an absolute existing folder
    BypassFile,        // on: handle option bits 0 and 1
    NoMixCode,         // on after loading, whatever the value
    ScanLoadedFW,      // LoadConfig: after it the firmware information loads
    DeviceSetCount,    // LoadConfig: the device records follow
    MasterMode,        // off clears AllowDowngrade; on: "[Master]" title
    AnyDevice,         // on: handle option bit 0
};

// Which loaders read a key.
inline constexpr uint8_t kByLoadConfig = 1;
inline constexpr uint8_t kByLoadConfigEx = 2;
inline constexpr uint8_t kByBoth = kByLoadConfig | kByLoadConfigEx;

using SettingField = std::variant<bool Settings::*, uint8_t Settings::*, uint16_t Settings::*,
                                  int32_t Settings::*, CopyableAtomic<uint16_t> Settings::*,
                                  std::filesystem::path Settings::*, std::string Settings::*, OptionFlag>;

struct ConfigKey {
    const char* section;
    const char* key;
    ValueKind kind;
    int32_t default_int;       // numeric kinds
    const char* default_text;  // text kinds
    Clamp clamp;
    KeyRule rule;
    uint8_t loaders;
    // LoadConfigEx reads the key with its table default instead of the
    // loaded value (so a second file without the key resets it).
    bool ex_resets_to_default;
    SettingField field;
};

// Every key, in the order LoadConfig reads them.
std::span<const ConfigKey> ConfigSchema();

// The key of that section and name (case-insensitive); null when unknown.
const ConfigKey* FindConfigKey(std::string_view section, std::string_view key);

// The clamp of a key applied to a value read.
int32_t ApplyClamp(const Clamp& clamp, int32_t value);

}  // namespace tarnwick
