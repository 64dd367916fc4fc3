// Reading the settings file into a Settings record: LoadConfig (the settings
// file beside the program), LoadConfigEx (a second file of the same keys laid
// over what is loaded, e.g. a package's built-in settings), SetConfig (the
// controls that follow the settings) and ToggleConfigOption (one [CONFIG]
// option flipped and written back).
//
// The loaders reach the dialog only through ConfigHost, which the main
// dialog implements; every call is made on the caller's (interface) thread,
// in the order the keys are read.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "ui/view.h"

namespace zelm::ini {
class IniFile;
}

namespace tarnwick {

// Menu 129 items that follow the [CONFIG] options.
inline constexpr int kMenuClearSNData = zelm::ui::id::kMenuClearSnData;
inline constexpr int kMenuClearCalibrationData = zelm::ui::id::kMenuClearCalibrationData;
inline constexpr int kMenuUpdateManufacturer = zelm::ui::id::kMenuUpdateManufacturer;
inline constexpr int kMenuUpdateSerialnumber = zelm::ui::id::kMenuUpdateSerialnumber;
inline constexpr int kMenuClearFixPatternData = zelm::ui::id::kMenuClearFixPatternData;
inline constexpr int kMenuClearAfData = zelm::ui::id::kMenuClearAfData;

// Controls that SetConfig decides on.
inline constexpr int kCtlFileBox = zelm::ui::id::kFileEdit;
inline constexpr int kCtlBrowseButton = zelm::ui::id::kChooseFile;
inline constexpr int kCtlDumpButton = zelm::ui::id::kDump;
inline constexpr int kCtlEraseButton = zelm::ui::id::kErase;
inline constexpr int kCtlDetachButton = zelm::ui::id::kDetach;
inline constexpr int kCtlEraseAllButton = zelm::ui::id::kErase57;
inline constexpr int kCtlTab = zelm::ui::id::kTab;
inline constexpr int kCtlDumpAllButton = zelm::ui::id::kDumpAll;
inline constexpr int kCtlRescueButton = zelm::ui::id::kRescue;
inline constexpr int kCtlSubLabel = zelm::ui::id::kDeviceSub;
inline constexpr int kCtlSubValue = zelm::ui::id::kFileSub;
inline constexpr int kCtlIdLabels = zelm::ui::id::kIdLabels;
inline constexpr int kCtlDetailPane = zelm::ui::id::kRelayPane;
inline constexpr int kCtlUartPane = zelm::ui::id::kThirdPane;
inline constexpr int kCtlSaveHashButton = zelm::ui::id::kSaveHash;

// What SetConfig puts on the controls.
struct ControlState {
    std::vector<std::string> tabs;              // items of tab control 1016, in order
    std::vector<int> hidden_panes;              // 1063, 1065
    std::vector<std::pair<int, bool>> buttons;  // id -> shown and enabled (else hidden, disabled)
    bool show_file_box = true;                  // 1003 and 1004
    bool show_sub = false;                      // labels 1038 and 1039
    std::string id_labels;                      // text of label 1059
};

// The dialog's side of loading. Each method is called where the loaders'
// steps put it.
class ConfigHost {
public:
    virtual ~ConfigHost() = default;

    // Menu 129: the check mark of an item / enabled or disabled and grayed.
    // A dialog without a menu ignores both.
    virtual void SetMenuCheck(int id, bool checked) = 0;
    virtual void SetMenuEnabled(int id, bool enabled) = 0;
    // File box 1003 shows this text.
    virtual void ShowFirmwareName(const std::string& text) = 0;
    // The domain check (true on the maker's intranet).
    virtual bool CheckDomain() = 0;
    // A line for the main log pane.
    virtual void Log(const std::string& text) = 0;
    // The window title and the window's handle (shown in hex in the title).
    virtual std::string WindowTitle() = 0;
    virtual void SetWindowTitle(const std::string& title) = 0;
    virtual uint64_t WindowHandle() = 0;
    // FindFile (name, folder): the first existing candidate, else the name.
    // An empty folder means none.
    virtual std::filesystem::path FindFile(const std::filesystem::path& name,
                                           const std::filesystem::path& folder) = 0;
    // Loads the firmware file information of this file.
    virtual void LoadBinInfo(const std::filesystem::path& file) = 0;
    // ORs bits into the DFU_Handle options word (never clears any).
    virtual void OrHandleOptions(uint32_t bits) = 0;
    // The result writer's configuration: the settings file when it exists
    // (it becomes the configuration path), nullopt otherwise; then the
    // writer's LoadConfig.
    virtual void LoadResultConfig(const std::optional<std::filesystem::path>& settings_file) = 0;
    // Puts SetConfig's decisions on the controls.
    virtual void ApplyControls(const ControlState& state) = 0;
};

struct ConfigContext {
    std::filesystem::path exe_folder;  // the program's folder
    std::string tool_title;            // string 140, "" when it does not load
    bool has_builtin_image = false;    // the package carries a firmware image
};

// Reads every key of the settings file (a missing file or key takes the
// default) and runs each key's effects through the host, then SetConfig.
// The firmware path already set (the command line's file) wins over bin; a
// download request already set (the command line's) keeps AutoDL unread.
void LoadConfig(Settings& settings, const std::filesystem::path& file, const ConfigContext& context,
                ConfigHost& host);

// Lays a second file over the loaded settings: only keys present in it
// change anything, except CheckUpdate and ChangeProductString, which fall
// back to 0 and "". It reads neither bin, the device records, AttachConsole
// nor AnyDevice, runs no domain check, loads no firmware information and does
// not reload the result writer. Then SetConfig.
void LoadConfigEx(Settings& settings, const std::filesystem::path& file, const ConfigContext& context,
                  ConfigHost& host);

// Brings the controls in line with the settings: in advance mode DebugLog,
// Erase, Detach and Upload become 1; the tabs, buttons, file box and SUB
// labels follow; the debug logger's trace switch follows LogToFile. Returns
// what the host is to put on the controls.
ControlState SetConfig(Settings& settings, bool has_builtin_image);

// The Workspace folder for the value of the key, as an absolute path: the
// first existing folder of the value itself, the program folder followed
// directly by the value, and the program folder / the value. An empty value,
// or one that names no existing folder, gives the program folder; with
// keep_missing, a value naming no existing folder gives the program folder /
// the value instead.
std::filesystem::path ResolveWorkspace(const std::string& value, const std::filesystem::path& exe_folder,
                                       bool keep_missing = false);

// Record n (1-based) of [DEVICE]: hex fields "PID_n", "VID_n", "BCD_n",
// "NEW_PID_n", "NEW_VID_n", "NEW_BCD_n" (default "0000", at most 259
// characters, read up to the first non-hex character) and "BIN_n" (default
// the given firmware path).
DeviceSetEntry ReadDeviceSetEntry(const zelm::ini::IniFile& ini, int n,
                                  const std::filesystem::path& default_firmware);

// A menu toggle: flips the [CONFIG] option `key` (ClearSN_Data,
// ClearCalibration_Data, ClearFixPattern_Data, ClearAf_Data,
// UpdateManufacturer, UpdateSerialnumber) and writes "1" or "0" to the file.
// Returns the new value; nullopt (nothing changed) for any other key. A
// failed write is not reported: the option keeps its new value.
std::optional<bool> ToggleConfigOption(Settings& settings, std::string_view key,
                                       const std::filesystem::path& file);

}  // namespace tarnwick
