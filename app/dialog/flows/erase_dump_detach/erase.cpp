// The erase through the update library: the magic erase path with the
// flash size in Mbit, one rescan and retry when the device was lost.
#include <algorithm>
#include <string>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/download/download_steps.h"
#include "flows/erase_dump_detach/run.h"
#include "flows/rescan_retry.h"

int32_t CKestrunDlg::DfuErase() {
    Queue().SetCurrentAction(kActionErase);
    // The smaller of the scanned flash size and FlashSize, in Mbit; 0 (no
    // size scanned) lets the library erase its default.
    const uint32_t mbit = std::min<uint32_t>(m_FlashSizeBytes >> 17, m_Settings.FlashSize);
    const std::wstring path = MagicErasePath(mbit);

    Log("Erase...\r\n");
    ShowRunningLook();
    const int32_t result = RunWithRescan(
        *this, [&] { return DFU_Download(&m_Handle, path.c_str()); }, AfterFailedRescan::ScanResult);
    return flash_ops::EndLibraryOperation(*this, result);
}

int32_t CKestrunDlg::EraseThreadProc(void* dialog) {
    auto* dlg = static_cast<CKestrunDlg*>(dialog);
    DBG_LOG("Thread : erase");
    return flash_ops::EndOperationThread(*dlg, dlg->DfuErase());
}
