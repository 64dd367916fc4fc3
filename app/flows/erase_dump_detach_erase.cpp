// The erase through the update library: the magic erase path with the
// flash size in Mbit, one rescan and retry when the device was lost.
#include <algorithm>
#include <string>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/download_steps.h"
#include "flows/erase_dump_detach_run.h"
#include "results/result_codes.h"
#include "system/system.h"

int32_t CKestrunDlg::DfuErase() {
    Queue().SetCurrentAction(kActionErase);
    // The smaller of the scanned flash size and FlashSize, in Mbit; 0 (no
    // size scanned) lets the library erase its default.
    const uint32_t mbit = std::min<uint32_t>(m_FlashSizeBytes >> 17, m_Settings.FlashSize);
    const std::wstring path = MagicErasePath(mbit);

    Log("Erase...\r\n");
    ShowRunningLook();
    m_LastResult.store(DFU_Download(&m_Handle, path.c_str()));
    if (m_LastResult.load() == DFU_ERR_ARGUMENT) {
        ScanNested();
        zelm::sys::sleep_ms(20);
        if (m_LastResult.load() == 0) m_LastResult.store(DFU_Download(&m_Handle, path.c_str()));
    }
    const int32_t result = m_LastResult.load();
    Log("0x%X : %s\r\n", static_cast<unsigned>(result), GetResultText(result));
    DFU_Finalize(&m_Handle);
    Queue().SetCurrentAction(kActionNone);
    return result;
}

int32_t CKestrunDlg::EraseThreadProc(void* dialog) {
    auto* dlg = static_cast<CKestrunDlg*>(dialog);
    DBG_LOG("Thread : erase");
    return flash_ops::EndOperationThread(*dlg, dlg->DfuErase());
}
