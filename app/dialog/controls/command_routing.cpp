// The routing of the dialog's buttons and menu commands to their handlers.
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

// Forwards a clicked button's control id to its handler. Every case breaks, so one click runs
// exactly one handler.
void CKestrunDlg::on_button(int control_id) {
    namespace id = zelm::ui::id;
    switch (control_id) {
        case id::kClearLog:
            OnBnClickedClearLog();
            break;
        case id::kScan:
            OnBnClickedScan();
            break;
        case id::kDump:
            OnBnClickedDump();
            break;
        case id::kDumpAll:
            OnBnClickedDumpAll();
            break;
        case id::kDownload:
            OnBnClickedDownload();
            break;
        // The file chooser may itself start a rescan when the chosen file has another device's
        // ids.
        case id::kChooseFile:
            OnBnClickedChooseFile();
            break;
        case id::kErase:
            OnBnClickedErase();
            break;
        case id::kDetach:
            OnBnClickedDetach();
            break;
        case id::kRescue:
            OnBnClickedRescue();
            break;
        case id::kSaveHash:
            OnBnClickedSaveHash();
            break;
        case id::kErase57:
            OnBnClickedErase57();
            break;
        // OK and Cancel end the dialog only when OnOK or OnCancel can take the ready flag; while
        // an operation runs, the click does nothing.
        case id::kOk:
            OnOK();
            break;
        case id::kCancel:
            OnCancel();
            break;
        default:
            break;  // 1002 "libusb_init", list 1010 and others: nothing
    }
}

// Forwards menu command ids: the six check-mark items for clearing data and serial-number updates,
// and the update check. Any other id is ignored.
void CKestrunDlg::on_menu_command(int command_id) {
    namespace id = zelm::ui::id;
    switch (command_id) {
        case id::kMenuClearSnData:
            OnSetClearSNData();
            break;
        case id::kMenuClearCalibrationData:
            OnSetClearCalibrationData();
            break;
        case id::kMenuClearFixPatternData:
            OnSetClearFixPatternData();
            break;
        case id::kMenuClearAfData:
            OnSetClearAfData();
            break;
        case id::kMenuUpdateManufacturer:
            OnSetUpdateManufacturer();
            break;
        case id::kMenuUpdateSerialnumber:
            OnSetUpdateSerialnumber();
            break;
        case id::kMenuCheckUpdate:
            OnCheckUpdate();
            break;
        default:
            break;
    }
}

// Dropped paths are passed unchanged, in the order received, to OnDropFiles.
void CKestrunDlg::on_files_dropped(const std::vector<std::string>& paths) { OnDropFiles(paths); }

}  // namespace tarnwick
