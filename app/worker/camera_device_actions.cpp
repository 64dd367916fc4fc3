// Actions 18 and 19: the product string written into the camera, and the
// camera library started for the open device.
#include <cstring>

#include "dialog/kestrun_dlg.h"

namespace {
constexpr size_t kProductStringLimit = 259;
}  // namespace

bool CKestrunDlg::WriteProductString() {
    if (!TryTakeReady()) return false;
    const SetProductStringFn setProduct = CameraSetProductString();
    const std::string& wanted = m_Settings.ChangeProductString;
    // The device's product string is there only while a device is open.
    const char* current = m_Handle.context != nullptr ? m_Handle.strings[1] : nullptr;
    if (setProduct != nullptr && wanted.size() > 5 && current != nullptr) {
        std::string present(current, strnlen(current, kProductStringLimit));
        if (present != wanted) {
            int result = setProduct(wanted.c_str(), static_cast<uint32_t>(wanted.size()), 0);
            Log(result == 0 ? "Peace\r\n" : "N/A\r\n");
        }
    }
    ReleaseReady();
    return true;
}

bool CKestrunDlg::StartCameraLibraryForDevice() {
    if (!TryTakeReady()) return false;
    const QuorvaneCam_Init_IDFn start = CameraStartEntry();
    if (start == nullptr) {
        Log("QuorvaneCam_Init is NULL\n");
    } else if (start(m_Handle.vendor_id, m_Handle.product_id) != 0) {
        Log("QuorvaneCam_Init ini device fail\r\n");
    }
    SetProgressPos(100);
    ReleaseReady();
    return true;
}
