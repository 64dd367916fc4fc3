// The dump through the update library: FlashSize Mbit of flash into the
// dump file in the Workspace, one rescan and retry when the device was lost.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/erase_dump_detach_run.h"
#include "results/result_codes.h"
#include "system/system.h"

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

    m_LastResult.store(DFU_Upload(&m_Handle, path.c_str(), length));
    if (m_LastResult.load() == DFU_ERR_ARGUMENT) {
        ScanNested();
        zelm::sys::sleep_ms(20);
        if (m_LastResult.load() == 0) m_LastResult.store(DFU_Upload(&m_Handle, path.c_str(), length));
    }
    const int32_t result = m_LastResult.load();
    Log("0x%X : %s\r\n", static_cast<unsigned>(result), GetResultText(result));
    DFU_Finalize(&m_Handle);
    Queue().SetCurrentAction(kActionNone);
    return result;
}

int32_t CKestrunDlg::UploadThreadProc(void* dialog) {
    auto* dlg = static_cast<CKestrunDlg*>(dialog);
    DBG_LOG("Thread : upload");
    return flash_ops::EndOperationThread(*dlg, dlg->DfuUpload());
}
