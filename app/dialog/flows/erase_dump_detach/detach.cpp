// The Detach button and worker action 9: the device sent from run-time mode
// into DFU mode, inline, with one rescan and retry when no device was open.
//
// DFU_Detach answers 0 when the request was sent, 4 when the device could
// not be prepared, a negative USB code when the request failed, and 1 when
// the handle holds no open device (after an operation finalized it).
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/rescan_retry.h"
#include "results/result_codes.h"

namespace tarnwick {

bool CKestrunDlg::OnBnClickedDetach() {
    DBG_LOG("Click button : Detach");
    if (m_Settings.Detach == 0) {
        Log("D..?\r\n");
        return true;
    }
    if (!TryTakeReady()) {
        PostAction(kActionDetach);
        return false;
    }
    Queue().SetCurrentAction(kActionDetach);
    const int32_t result = RunWithRescan(
        *this, [this] { return DFU_Detach(&m_Handle); }, AfterFailedRescan::TryAgain,
        OutsideConditions::AsScanned);
    Log("0x%X : %s\r\n", static_cast<unsigned>(result), GetResultText(result));
    DFU_Finalize(&m_Handle);
    ReleaseReady();
    return true;
}

}  // namespace tarnwick
