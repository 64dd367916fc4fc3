// The Dump, DumpALL(AI) and Erase buttons and worker actions 5 and 7: the
// permission gate, the queue while an operation runs, the camera commands
// before a dump, and the body inline or on its thread.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/erase_dump_detach/run.h"
#include "flows/raw_flash/facts.h"

namespace tarnwick {

bool CKestrunDlg::OnBnClickedDump() {
    DBG_LOG("Click button : Dump");
    if (m_Settings.Upload == 0) return true;
    if (!TryTakeReady()) {
        PostAction(kActionDump);
        return false;
    }
    SendDumpNormalCommand();
    RunOperationBody(*this, "upload", &CKestrunDlg::DfuUpload, &CKestrunDlg::UploadThreadProc);
    return true;
}

bool CKestrunDlg::OnBnClickedDumpAll() {
    DBG_LOG("Click button : Dump all");
    if (m_Settings.Upload == 0) return true;
    if (!TryTakeReady()) {
        PostAction(kActionDump);
        return false;
    }
    if (SendDumpAllCommands() == kRawFlashChip) {
        RunOperationBody(*this, "Upload 57", &CKestrunDlg::Upload57, &CKestrunDlg::Upload57ThreadProc);
    } else {
        RunOperationBody(*this, "upload", &CKestrunDlg::DfuUpload, &CKestrunDlg::UploadThreadProc);
    }
    return true;
}

bool CKestrunDlg::OnBnClickedErase() {
    DBG_LOG("Click button : Erase");
    if (m_Settings.Erase == 0) {
        Log("E..?\r\n");
        return true;
    }
    if (!TryTakeReady()) {
        PostAction(kActionErase);
        return false;
    }
    RunOperationBody(*this, "erase", &CKestrunDlg::DfuErase, &CKestrunDlg::EraseThreadProc);
    return true;
}

}  // namespace tarnwick
