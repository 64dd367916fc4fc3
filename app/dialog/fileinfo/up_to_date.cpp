// IsDeviceUpToDate: the open device already carries the loaded firmware.
#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

bool CKestrunDlg::IsDeviceUpToDate() {
    // Without an open device the answer is false.
    if (m_Handle.context == nullptr) return false;
    if (m_File.vid != m_Handle.vendor_id || m_File.pid != m_Handle.product_id ||
        m_File.bcd != m_Handle.device_release) {
        return false;
    }
    // A BCD whose high byte is 0x99 never counts as up to date.
    if ((m_Handle.device_release >> 8) == 0x99) return false;
    const uint32_t sub = ToolCameraBridge().Call([](const CameraFunctionTable& t) -> uint32_t {
        uint8_t bytes[kCamSubVersionSize] = {};
        if (t.GetSubVersion == nullptr || t.GetSubVersion(bytes) != kCamOk) return 0;
        // The first two bytes are taken, the first one high. A missing entry or a failed read
        // gives 0, which matches only a file whose sub is 0.
        return static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
    });
    return m_File.sub == sub;
}

}  // namespace tarnwick
