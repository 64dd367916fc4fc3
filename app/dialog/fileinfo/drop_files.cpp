// A file dropped on the dialog becomes the firmware file. Drops while an
// operation runs are ignored: the operation may hold the file's buffers.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

void CKestrunDlg::OnDropFiles(const std::vector<std::string>& paths) {
    DBG_LOG("DropFiles");
    if (paths.empty()) return;
    if (!TryTakeReady()) {
        DBG_LOG("DropFiles: an operation runs, drop ignored");
        return;
    }
    const std::string& file = paths.front();
    m_View->set_text(zelm::ui::id::kFileEdit, file);
    LoadBinInfo(file);
    if (m_File.vid != m_Device.vid || m_File.pid != m_Device.pid) {
        ReleaseReady();
        OnBnClickedScan();
        if (!TryTakeReady()) return;  // an operation started meanwhile
    }
    if (!m_DualDescriptor) m_Settings.FirmwarePath = file;
    ReleaseReady();
}

}  // namespace tarnwick
