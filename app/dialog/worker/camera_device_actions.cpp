// Actions 18 and 19: the product string written into the camera, and the
// camera library started for the open device.
#include <cstring>

#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {
constexpr size_t kProductStringLimit = 259;
}  // namespace

bool CKestrunDlg::WriteProductString() {
    if (!TryTakeReady()) return false;
    const std::string wanted = m_Settings.ChangeProductString;
    // The device's product string is there only while a device is open.
    const char* current = m_Handle.context != nullptr ? m_Handle.strings[1] : nullptr;
    if (wanted.size() > 5 && current != nullptr) {
        std::string present(current, strnlen(current, kProductStringLimit));
        std::optional<int> result =
            ToolCameraBridge().Call([&](const CameraFunctionTable& t) -> std::optional<int> {
                if (t.SetProductString == nullptr || present == wanted) return std::nullopt;
                return t.SetProductString(wanted.c_str(), static_cast<uint32_t>(wanted.size()), 0);
            });
        if (result) Log(*result == 0 ? "Peace\r\n" : "N/A\r\n");
    }
    ReleaseReady();
    return true;
}

bool CKestrunDlg::StartCameraLibraryForDevice() {
    if (!TryTakeReady()) return false;
    const uint16_t vid = m_Handle.vendor_id;
    const uint16_t pid = m_Handle.product_id;
    std::optional<int> result =
        ToolCameraBridge().Call([vid, pid](const CameraFunctionTable& t) -> std::optional<int> {
            if (t.QuorvaneCam_Init_ID == nullptr) return std::nullopt;
            return t.QuorvaneCam_Init_ID(vid, pid);
        });
    if (!result) {
        Log("QuorvaneCam_Init is NULL\n");
    } else if (*result != 0) {
        Log("QuorvaneCam_Init ini device fail\r\n");
    }
    SetProgressPos(100);
    ReleaseReady();
    return true;
}

}  // namespace tarnwick
