// The six option toggles of menu 129: each flips its [CONFIG] option,
// writes it to the settings file of the Workspace folder, sets the item's
// check mark and logs the new value.
#include "config/config_loader.h"
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {

struct Toggle {
    const char* key;  // the [CONFIG] key, also the option's name
    int menu_id;
    const char* log_name;  // as the log line names it
};

constexpr Toggle kClearSN{"ClearSN_Data", zelm::ui::id::kMenuClearSnData, "CleanSN_Data"};
constexpr Toggle kClearCalibration{"ClearCalibration_Data", zelm::ui::id::kMenuClearCalibrationData,
                                   "ClearCalibration_Data"};
constexpr Toggle kClearFixPattern{"ClearFixPattern_Data", zelm::ui::id::kMenuClearFixPatternData,
                                  "ClearFixPattern_Data"};
constexpr Toggle kClearAf{"ClearAf_Data", zelm::ui::id::kMenuClearAfData, "ClearAf_Data"};
constexpr Toggle kUpdateManufacturer{"UpdateManufacturer", zelm::ui::id::kMenuUpdateManufacturer,
                                     "UpdateManufacturer"};
constexpr Toggle kUpdateSerialnumber{"UpdateSerialnumber", zelm::ui::id::kMenuUpdateSerialnumber,
                                     "UpdateSerialnumber"};

// The settings file that the toggles write: the Workspace folder joined
// with the settings-file name of the command line. With Workspace at the
// program folder this is the file read at start.
std::filesystem::path ToggleFile(const CKestrunDlg& dlg) {
    return dlg.m_Settings.Workspace.string() + "/" + dlg.m_SettingsFileName;
}

void RunToggle(CKestrunDlg& dlg, const Toggle& toggle) {
    const std::optional<bool> on = ToggleConfigOption(dlg.m_Settings, toggle.key, ToggleFile(dlg));
    if (!on) return;
    zelm::ui::View& view = *dlg.View();
    if (view.has_menu()) view.menu_check(toggle.menu_id, *on);
    DBG_LOG("Set %s : %d\r\n", toggle.log_name, *on ? 1 : 0);
}

}  // namespace

void CKestrunDlg::OnSetClearSNData() { RunToggle(*this, kClearSN); }
void CKestrunDlg::OnSetClearCalibrationData() { RunToggle(*this, kClearCalibration); }
void CKestrunDlg::OnSetClearFixPatternData() { RunToggle(*this, kClearFixPattern); }
void CKestrunDlg::OnSetClearAfData() { RunToggle(*this, kClearAf); }
void CKestrunDlg::OnSetUpdateManufacturer() { RunToggle(*this, kUpdateManufacturer); }
void CKestrunDlg::OnSetUpdateSerialnumber() { RunToggle(*this, kUpdateSerialnumber); }

}  // namespace tarnwick
