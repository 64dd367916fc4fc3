// The "EA" button (1015): the sector erase of a "57" chip, started inline
// or on its thread. While another operation runs the camera is not asked
// for its chip: the request is queued as the ordinary erase (action 7).
#include "bridge/camera_bridge.h"
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/erase_dump_detach/run.h"
#include "flows/raw_flash/facts.h"
#include "results/result_codes.h"

namespace tarnwick {

void CKestrunDlg::OnBnClickedErase57() {
    DBG_LOG("Click button : erase 57");
    if (m_Settings.Erase == 0) {
        Log("E..?\r\n");
        return;
    }
    const bool named_commands =
        ToolCameraBridge().Call([](const CameraFunctionTable& t) { return t.O__O != nullptr; });
    if (!named_commands) {
        Log("???\r\n");
        // Nothing was erased; the result says so unless another operation
        // owns it.
        if (TryTakeReady()) {
            m_LastResult.store(tarnwick::kResultInvalidOperation);
            ReleaseReady();
        }
        return;
    }
    if (!TryTakeReady()) {
        PostAction(kActionErase);
        return;
    }
    if (QueryChipType() != kRawFlashChip) {
        Log("not for this!!!\r\n");
        m_LastResult.store(tarnwick::kResultInvalidOperation);
        ReleaseReady();
        return;
    }
    RunOperationBody(*this, "Erase 57", &CKestrunDlg::Erase57, &CKestrunDlg::Erase57ThreadProc);
}

}  // namespace tarnwick
