// The "Rescue Damaged FW" button (1033): in advance mode the camera is reset
// through register 0x20D8.
#include "bridge/camera_bridge.h"
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {
constexpr uint16_t kResetRegister = 0x20D8;
constexpr uint8_t kResetValue = 0x5A;
}  // namespace

void CKestrunDlg::OnBnClickedRescue() {
    if (!m_Settings.AdvanceMode) {
        Log("Re..?\r\n");
        return;
    }
    // Not under a running operation.
    if (!TryTakeReady()) {
        DBG_LOG("Rescue: an operation runs");
        return;
    }
    ToolCameraBridge().Call([](const CameraFunctionTable& t) {
        if (t.SetASICRegister != nullptr)
            t.SetASICRegister(0, kResetRegister, kResetValue);  // result not looked at
    });
    ReleaseReady();
}

}  // namespace tarnwick
