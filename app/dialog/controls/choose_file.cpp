// The "..." button (1004): the firmware file chosen in a file-open dialog.
// A file of another device brings a rescan.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {
constexpr const char* kFirmwareFilter =
    "FW files(*.bin;*.sfw)|*.bin;*.sfw;|Bin File(*.bin)|*.bin|sfw File(*.sfw)|*.sfw||";
}  // namespace

void CKestrunDlg::OnBnClickedChooseFile() {
    DBG_LOG("Choose file");
    if (!IsReady()) return;

    zelm::ui::FileOpenRequest request;
    request.default_extension = "bin";
    request.initial_name = "*.sfw;*.bin";
    request.filter = kFirmwareFilter;
    request.initial_folder = m_Settings.Workspace.string();
    const std::optional<std::string> chosen = m_View->choose_open_file(request);
    if (!chosen) return;
    // An operation that started while the dialog was open keeps its file.
    if (!TryTakeReady()) {
        DBG_LOG("Choose file: an operation runs, the choice is not taken");
        return;
    }

    m_Settings.FirmwareFileName = *chosen;
    m_View->set_text(zelm::ui::id::kFileEdit, *chosen);
    m_Settings.FirmwarePath = *chosen;  // a dual-descriptor file moves it to its patched copy
    LoadBinInfo(*chosen);
    const bool otherDevice = m_File.vid != m_Device.vid || m_File.pid != m_Device.pid;
    ReleaseReady();
    if (otherDevice) OnBnClickedScan();
    PostAction(kActionNone);
}

}  // namespace tarnwick
