// The dialog's use of the camera-library bridge.
#include "device/camera_library.h"

#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

// The bridge's record goes into the array in the order major, minor, build, revision. On failure,
// version is left unchanged.
bool CKestrunDlg::GetCameraDllVersion(std::array<uint32_t, 4>& version) {
    CameraDllVersion v;
    if (!ToolCameraBridge().GetCameraDllVersion(&v)) return false;
    version = {v.major, v.minor, v.build, v.revision};
    return true;
}

bool CKestrunDlg::CameraInit(uint16_t vid, uint16_t pid) {
    // m_Shared.lock is held across the whole bridge initialisation, so it cannot overlap other
    // code that holds that lock.
    std::lock_guard guard(m_Shared.lock);
    return ToolCameraBridge().CameraInit(vid, pid);
}

bool CKestrunDlg::CameraUnInit() { return ToolCameraBridge().CameraUnInit(); }

void HandCameraLibraryPath(DFU_Handle& handle) {
    const wchar_t* path = ToolCameraBridge().LoadedPathForUpdateLibrary();
    if (path == nullptr) return;
    uint8_t mode = 1;
    DFU_Extension(&handle, "update_dll_path", &mode, path);
}

}  // namespace tarnwick
