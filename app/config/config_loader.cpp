/*
 * Loads settings from an INI file by walking a schema of keys, where each key gives its section,
 * name, kind, clamp, defaults, the loaders that read it and a rule for its side effects. Walk
 * makes one pass in schema order. before() may skip a key, read() fetches the value with a
 * default, and after() runs the key's rule through ConfigHost. LoadConfig takes schema defaults,
 * reads device records and runs the domain check. LoadConfigEx takes current values as defaults,
 * so absent keys keep what is loaded. Rules read fields that earlier keys may have set, so schema
 * order is part of the behavior. Both loaders end with SetConfig, which turns the settings into a
 * ControlState for the host.
 */
#include "config/config_loader.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <system_error>
#include <type_traits>

#include "config/config_schema.h"
#include "debug_logger.h"
#include "ini/ini.h"
#include "utilities.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// Selects both the schema mask and where read() takes its defaults from.
enum class Loader { Config, ConfigEx };

std::string path_text(const fs::path& p) { return p.string(); }

// The key's current value as the default of a second file.
int32_t current_int(const Settings& s, const ConfigKey& key) {
    // Visits the field's variant: an OptionFlag gives 1 or 0 from Has, an atomic u16 is loaded,
    // any other arithmetic field is cast, and a text field falls back to the key's default_int.
    // For example, a bool field holding true gives 1.
    return std::visit(
        [&](const auto& field) -> int32_t {
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, OptionFlag>) {
                return s.Has(field) ? 1 : 0;
            } else {
                using T = std::decay_t<decltype(s.*field)>;
                if constexpr (std::is_same_v<T, CopyableAtomic<uint16_t>>) {
                    return (s.*field).load();
                } else if constexpr (std::is_arithmetic_v<T>) {
                    return static_cast<int32_t>(s.*field);
                } else {
                    return key.default_int;
                }
            }
        },
        key.field);
}

std::string current_text(const Settings& s, const ConfigKey& key) {
    // A path field gives its string and a string field gives itself; any other field gives
    // default_text, or "" when that is null.
    if (const auto* p = std::get_if<fs::path Settings::*>(&key.field)) return path_text(s.**p);
    if (const auto* t = std::get_if<std::string Settings::*>(&key.field)) return s.**t;
    return key.default_text ? key.default_text : "";
}

// Writes an integer into whichever field type the key names; text fields are left untouched. A
// bool gets v != 0, and a u16 keeps the low 16 bits, so 70000 is stored as 4464.
void store_int(Settings& s, const ConfigKey& key, int32_t v) {
    std::visit(
        [&](const auto& field) {
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, OptionFlag>) {
                s.Set(field, v != 0);
            } else {
                using T = std::decay_t<decltype(s.*field)>;
                if constexpr (std::is_same_v<T, bool>) {
                    s.*field = v != 0;
                } else if constexpr (std::is_same_v<T, CopyableAtomic<uint16_t>>) {
                    s.*field = static_cast<uint16_t>(v);
                } else if constexpr (std::is_arithmetic_v<T>) {
                    s.*field = static_cast<T>(v);  // byte and u16 keep their low bits
                }
            }
        },
        key.field);
}

// Only path and string fields change; a key naming any other field is ignored.
void store_text(Settings& s, const ConfigKey& key, std::string v) {
    if (const auto* p = std::get_if<fs::path Settings::*>(&key.field)) s.** p = fs::path(std::move(v));
    if (const auto* t = std::get_if<std::string Settings::*>(&key.field)) s.** t = std::move(v);
}

// These kinds go through the text route in read(); every other kind is read as an integer.
bool is_text(ValueKind k) {
    return k == ValueKind::Path || k == ValueKind::LongPath || k == ValueKind::Text8;
}

// LongPath is cut by characters and Text8 by bytes, to their own limits.
std::string cut_value(ValueKind k, std::string v) {
    switch (k) {
        case ValueKind::Path:  // whole: a cut path names another file
            return v;
        case ValueKind::LongPath:
            return CutToChars(std::move(v), kSourcePathChars);
        case ValueKind::Text8:
            return CutToBytes(std::move(v), kProductStringBytes);
        default:
            return v;
    }
}

// The handle is printed in upper-case hex without padding, so 0x1A2B with title "T" gives
// "[0x1A2B] T [Intranet]".
std::string intranet_title(uint64_t handle, const std::string& text) {
    return CDebugMessage::FormatString("[0x%" PRIX64 "] %s [Intranet]", handle, text.c_str());
}

class Walk {
public:
    // The INI is loaded once here. Walk keeps references to the settings, context and host, so
    // they must outlive the walk.
    Walk(Settings& s, const fs::path& file, const ConfigContext& ctx, ConfigHost& host, Loader loader)
        : s_(s), ini_(zelm::ini::IniFile::load(file)), ctx_(ctx), host_(host), loader_(loader) {}

    void run() {
        const uint8_t mask = loader_ == Loader::Config ? kByLoadConfig : kByLoadConfigEx;
        // Set before any key is read and only by LoadConfig, so AutoDL is skipped whenever the
        // DownloadJob option was already on; LoadConfigEx relies on the value left by the last
        // LoadConfig.
        if (loader_ == Loader::Config) s_.CommandLineDownload = s_.Has(option::DownloadJob);
        for (const ConfigKey& key : ConfigSchema()) {
            // Keys not meant for this loader are neither read nor given their effects.
            if ((key.loaders & mask) == 0) continue;
            if (!before(key)) continue;
            read(key);
            after(key);
        }
    }

    const zelm::ini::IniFile& ini() const { return ini_; }

private:
    bool ex() const { return loader_ == Loader::ConfigEx; }

    // False when the key is not read this time.
    bool before(const ConfigKey& key) {
        // A firmware path already set wins over the bin key: its name is shown and the key is not
        // read, and after() does not run for it.
        switch (key.rule) {
            case KeyRule::FirmwareBin:
                if (!s_.FirmwarePath.empty()) {
                    s_.FirmwareFileName = path_text(s_.FirmwarePath);
                    host_.ShowFirmwareName(s_.FirmwareFileName);
                    return false;
                }
                return true;
            case KeyRule::AutoDL:
                return !s_.CommandLineDownload;
            default:
                return true;
        }
    }

    void read(const ConfigKey& key) {
        if (is_text(key.kind)) {
            // LoadConfig, and keys flagged ex_resets_to_default, default to the schema value;
            // otherwise the current value is the default, so a key absent from a second file
            // leaves the setting unchanged.
            const std::string def =
                (!ex() || key.ex_resets_to_default) ? key.default_text : current_text(s_, key);
            // The Workspace key is read into a cleared field by LoadConfig.
            store_text(s_, key, cut_value(key.kind, ini_.get_string(key.section, key.key, def)));
            return;
        }
        // The value read, or the default, is clamped before it is stored.
        const int32_t def = (!ex() || key.ex_resets_to_default) ? key.default_int : current_int(s_, key);
        store_int(s_, key, ApplyClamp(key.clamp, ini_.get_int(key.section, key.key, def)));
    }

    void after(const ConfigKey& key) {
        switch (key.rule) {
            case KeyRule::None:
            case KeyRule::AutoDL:
                break;
            case KeyRule::FirmwareBin:
                // Shows the path just read in the file box.
                s_.FirmwareFileName = path_text(s_.FirmwarePath);
                host_.ShowFirmwareName(s_.FirmwareFileName);
                break;
            case KeyRule::ConfigMenuChecks:
                host_.SetMenuCheck(kMenuClearSNData, s_.ClearSN_Data);
                host_.SetMenuCheck(kMenuClearCalibrationData, s_.ClearCalibration_Data);
                host_.SetMenuCheck(kMenuClearFixPatternData, s_.ClearFixPattern_Data);
                host_.SetMenuCheck(kMenuClearAfData, s_.ClearAf_Data);
                break;
            case KeyRule::ResolveWithFind:
                resolve_with_find(key);
                break;
            case KeyRule::SNToolMenu:
                // Both menu items are enabled only when an SN tool is named, and their check marks
                // are set only then.
                s_.HasSNTool = !s_.UpdateSNTool.empty();
                host_.SetMenuEnabled(kMenuUpdateManufacturer, s_.HasSNTool);
                host_.SetMenuEnabled(kMenuUpdateSerialnumber, s_.HasSNTool);
                if (s_.HasSNTool) {
                    host_.SetMenuCheck(kMenuUpdateManufacturer, s_.UpdateManufacturer);
                    host_.SetMenuCheck(kMenuUpdateSerialnumber, s_.UpdateSerialnumber);
                }
                break;
            case KeyRule::CheckUpdate:
                if (!ex()) check_domain();
                break;
            case KeyRule::Workspace:
                // LoadConfigEx keeps a missing folder as program folder / value, while LoadConfig
                // falls back to the program folder. Only LoadConfig then looks the firmware up
                // again inside the workspace.
                s_.Workspace = ResolveWorkspace(path_text(s_.Workspace), ctx_.exe_folder, ex());
                if (!ex()) s_.FirmwarePath = host_.FindFile(s_.FirmwarePath, s_.Workspace);
                break;
            case KeyRule::BypassFile:
                // Bits are only ever added: switching the option off in a later file does not
                // remove one set earlier.
                if (s_.Has(option::BypassFile)) host_.OrHandleOptions(kHandleOptionBypassFile);
                break;
            case KeyRule::NoMixCode:
                // The option is turned on whatever value the key held.
                s_.Set(option::NoMixCode, true);
                break;
            case KeyRule::ScanLoadedFW:
                if (!ex()) {
                    host_.LoadBinInfo(s_.FirmwarePath);
                    host_.ShowFirmwareName(path_text(s_.FirmwarePath));
                }
                break;
            case KeyRule::DeviceSetCount:
                // A second file cannot add records, so with 3 loaded and a count of 5, the count
                // becomes 3.
                if (ex()) {
                    // Records come only from LoadConfig: none beyond those read.
                    if (s_.DeviceSetCount > s_.DeviceSetLoaded) s_.DeviceSetCount = s_.DeviceSetLoaded;
                } else {
                    read_device_set();
                }
                break;
            case KeyRule::MasterMode:
                master_mode();
                break;
            case KeyRule::AnyDevice:
                if (s_.AnyDevice) host_.OrHandleOptions(kHandleOptionAnyDevice);
                break;
        }
    }

    void resolve_with_find(const ConfigKey& key) {
        // LoadConfigEx keeps such paths as written; an empty path is never looked up.
        if (ex()) return;  // taken as written
        auto* field = std::get_if<fs::path Settings::*>(&key.field);
        if (field == nullptr || (s_.**field).empty()) return;
        s_.** field = host_.FindFile(s_.**field, fs::path());
    }

    void check_domain() {
        // Cleared first, so a failed domain check leaves advance mode off even if an earlier load
        // turned it on.
        s_.AdvanceMode = false;
        if (!host_.CheckDomain()) return;
        s_.AdvanceMode = true;
        host_.Log("*Advance mode is ON\r\n");
        const uint64_t handle = host_.WindowHandle();
        host_.SetWindowTitle(intranet_title(handle, host_.WindowTitle()));
        // A tool title longer than 2 characters replaces the title just set, again with the handle
        // prefix.
        if (CountChars(ctx_.tool_title) > 2) host_.SetWindowTitle(intranet_title(handle, ctx_.tool_title));
    }

    void read_device_set() {
        // Zeroed first, so with the option off or a count of 0 no record counts as loaded.
        s_.DeviceSetLoaded = 0;
        if (!s_.Has(option::FindDeviceInSet) || s_.DeviceSetCount == 0) return;
        // Records are numbered from 1 in the file, so record n goes into slot n - 1.
        for (int n = 1; n <= s_.DeviceSetCount; ++n)
            s_.DeviceSet[n - 1] = ReadDeviceSetEntry(ini_, n, s_.FirmwarePath);
        s_.DeviceSetLoaded = s_.DeviceSetCount;
    }

    void master_mode() {
        // Without master mode, downgrades are forced off whatever any key set.
        if (!s_.Has(option::MasterMode)) {
            s_.AllowDowngrade = false;
            return;
        }
        host_.SetWindowTitle("[Master]" + host_.WindowTitle());
        // A tool title longer than 2 characters replaces the prefixed window title set just above.
        if (CountChars(ctx_.tool_title) > 2) host_.SetWindowTitle("[Master]" + ctx_.tool_title);
    }

    Settings& s_;
    zelm::ini::IniFile ini_;
    const ConfigContext& ctx_;
    ConfigHost& host_;
    Loader loader_;
};

bool is_folder(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

// On error the input comes back as given, without normalization.
fs::path absolute_of(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    return ec ? p : a.lexically_normal();
}

}  // namespace

fs::path ResolveWorkspace(const std::string& value, const fs::path& exe_folder, bool keep_missing) {
    if (value.empty()) return absolute_of(exe_folder);
    // The second candidate joins the strings with no separator: "/opt/tool/" and "ws" give
    // "/opt/tool/ws", but "/opt/tool" and "ws" give "/opt/toolws".
    const fs::path candidates[] = {fs::path(value), fs::path(exe_folder.string() + value),
                                   exe_folder / value};
    for (const fs::path& c : candidates) {
        if (is_folder(c)) return absolute_of(c);
    }
    return absolute_of(keep_missing ? exe_folder / value : exe_folder);
}

DeviceSetEntry ReadDeviceSetEntry(const zelm::ini::IniFile& ini, int n, const fs::path& default_firmware) {
    auto hex = [&](const char* name) {
        const std::string key = name + std::to_string(n);
        // Keys are built as name plus number, so "PID_" with n = 2 reads "PID_2".
        return ParseHexString(CutToChars(ini.get_string("DEVICE", key, "0000"), kPathChars));
    };
    DeviceSetEntry e;
    e.PID = hex("PID_");
    e.VID = hex("VID_");
    e.BCD = hex("BCD_");
    // The NEW_ fields keep only the low 16 bits of the parsed value.
    e.NEW_PID = static_cast<uint16_t>(hex("NEW_PID_"));
    e.NEW_VID = static_cast<uint16_t>(hex("NEW_VID_"));
    e.NEW_BCD = static_cast<uint16_t>(hex("NEW_BCD_"));
    // A record without BIN_n uses the current firmware path.
    e.FirmwarePath = ini.get_string("DEVICE", "BIN_" + std::to_string(n), path_text(default_firmware));
    return e;
}

void LoadConfig(Settings& settings, const fs::path& file, const ConfigContext& context, ConfigHost& host) {
    DBG_LOG("LoadConfig");
    Walk walk(settings, file, context, host, Loader::Config);
    walk.run();
    std::error_code ec;
    // The result writer is given the settings file only when it exists as a regular file.
    host.LoadResultConfig(fs::is_regular_file(file, ec) ? std::optional<fs::path>(file) : std::nullopt);
    host.ApplyControls(SetConfig(settings, context.has_builtin_image));
}

void LoadConfigEx(Settings& settings, const fs::path& file, const ConfigContext& context, ConfigHost& host) {
    DBG_LOG("LoadConfigEx");
    Walk walk(settings, file, context, host, Loader::ConfigEx);
    walk.run();
    // Unlike LoadConfig, this does not reload the result writer.
    host.ApplyControls(SetConfig(settings, context.has_builtin_image));
}

ControlState SetConfig(Settings& s, bool has_builtin_image) {
    DBG_LOG("SetConfig");
    ControlState state;
    state.tabs.push_back("Log");
    // Advance mode forces these four on before the tabs and buttons are decided, so they always
    // show in that mode.
    if (s.AdvanceMode) {
        s.DebugLog = 1;
        s.Erase = 1;
        s.Detach = 1;
        s.Upload = 1;
    }
    // Tabs come in a fixed order: "Log" always, then "Detail" and "UART" only when DebugLog is
    // nonzero.
    if (s.DebugLog != 0) {
        state.tabs.push_back("Detail");
        state.tabs.push_back("UART");
    }
    // Both panes are listed as hidden on every call.
    state.hidden_panes = {kCtlDetailPane, kCtlUartPane};
    state.buttons = {
        {kCtlEraseButton, s.Erase != 0},
        {kCtlEraseAllButton, s.Erase != 0},
        {kCtlDetachButton, s.Detach != 0},
        {kCtlDumpButton, s.Upload != 0},
        {kCtlDumpAllButton, s.Upload != 0},
        {kCtlRescueButton, s.Rescue != 0},
        {kCtlSaveHashButton, s.Has(option::SaveHash)},
    };
    state.show_file_box = !has_builtin_image;
    state.show_sub = s.Has(option::ShowSub);
    state.id_labels = state.show_sub ? "Vid:\nPid:\nBcd:\nSub:" : "Vid:\nPid:\nBcd:";
    // Changes the logger's global trace-to-file switch as well as returning the state.
    CDebugMessage::GetInstance()->SetTraceToFile(s.LogToFile);
    return state;
}

std::optional<bool> ToggleConfigOption(Settings& settings, std::string_view key, const fs::path& file) {
    static constexpr std::string_view kToggles[] = {"ClearSN_Data",         "ClearCalibration_Data",
                                                    "ClearFixPattern_Data", "ClearAf_Data",
                                                    "UpdateManufacturer",   "UpdateSerialnumber"};
    const ConfigKey* k = FindConfigKey("CONFIG", key);
    // Only [CONFIG] keys on the toggle list are accepted; any other key changes nothing.
    if (k == nullptr ||
        std::find(std::begin(kToggles), std::end(kToggles), std::string_view(k->key)) == std::end(kToggles))
        return std::nullopt;
    // Any nonzero current value counts as on, so a stored 2 toggles to 0.
    const bool on = current_int(settings, *k) == 0;
    store_int(settings, *k, on ? 1 : 0);
    // The setting is changed before the write, and the write's result is not checked.
    zelm::ini::write_string(file, k->section, k->key, on ? "1" : "0");
    return on;
}

}  // namespace tarnwick
