// The dump through the update library: FlashSize Mbit of flash into the
// dump file in the Workspace, one rescan and retry when the device was lost.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/erase_dump_detach/run.h"
#include "flows/rescan_retry.h"

namespace tarnwick {

std::string CKestrunDlg::DumpFilePath() const {
    // Joined as text: a DumpFileName that is itself absolute still lands
    // below the Workspace.
    return m_Settings.Workspace.string() + "/" + m_DumpFileName;
}

int32_t CKestrunDlg::DfuUpload() {
    Queue().SetCurrentAction(kActionDump);
    ShowRunningLook();
    const std::string path = DumpFilePath();
    const int32_t length = static_cast<int32_t>(uint32_t{m_Settings.FlashSize} << 17);

    const int32_t result = RunWithRescan(
        *this, [&] { return DFU_Upload(&m_Handle, path.c_str(), length); }, AfterFailedRescan::ScanResult,
        OutsideConditions::AsScanned);
    return EndLibraryOperation(*this, result);
}

int32_t CKestrunDlg::UploadThreadProc(void* dialog) {
    auto* dlg = static_cast<CKestrunDlg*>(dialog);
    DBG_LOG("Thread : upload");
    return EndOperationThread(*dlg, dlg->DfuUpload());
}

}  // namespace tarnwick
