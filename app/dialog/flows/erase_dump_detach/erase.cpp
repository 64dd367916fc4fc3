// The erase through the update library: the magic erase path with the
// erase size in Mbit (none: refused), one rescan and retry when the device
// was lost.
#include <string>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/download/download_steps.h"
#include "flows/erase_dump_detach/run.h"
#include "flows/erase_size.h"
#include "flows/rescan_retry.h"

namespace tarnwick {

int32_t CKestrunDlg::DfuErase() {
    Queue().SetCurrentAction(kActionErase);
    Log("Erase...\r\n");
    // An erase without a size sends nothing; its refusal is the result.
    int32_t result = tarnwick::kResultUnknownFlashSize;
    if (const std::optional<unsigned> mbit = AllowedEraseMegabits(*this, UnscannedFlash::LibraryDefault)) {
        const std::wstring path = MagicErasePath(*mbit);
        ShowRunningLook();
        result = RunWithRescan(
            *this, [&] { return DFU_Download(&m_Handle, path.c_str()); }, AfterFailedRescan::ScanResult,
            OutsideConditions::AsScanned);
    }
    return EndLibraryOperation(*this, result);
}

int32_t CKestrunDlg::EraseThreadProc(void* dialog) {
    auto* dlg = static_cast<CKestrunDlg*>(dialog);
    DBG_LOG("Thread : erase");
    return EndOperationThread(*dlg, dlg->DfuErase());
}

}  // namespace tarnwick
