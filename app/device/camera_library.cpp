// The dialog's use of the camera-library bridge.
#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"

// Fills version in major, minor, build, revision order; version is left untouched when the bridge
// call fails.
bool CKestrunDlg::GetCameraDllVersion(std::array<uint32_t, 4>& version) {
    CameraDllVersion v;
    if (!ToolCameraBridge().GetCameraDllVersion(&v)) return false;
    version = {v.major, v.minor, v.build, v.revision};
    return true;
}

bool CKestrunDlg::CameraInit(uint16_t vid, uint16_t pid) {
    // Initialisation runs under the shared lock; uninitialisation does not take it.
    std::lock_guard guard(m_Shared.lock);
    return ToolCameraBridge().CameraInit(vid, pid);
}

bool CKestrunDlg::CameraUnInit() { return ToolCameraBridge().CameraUnInit(); }
