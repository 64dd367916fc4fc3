// The dialog's use of the camera-library bridge, beside CKestrunDlg's
// CameraInit and CameraUnInit.
#pragma once

#include "zelm_dfu.h"

namespace tarnwick {

// Hands the file the tool's bridge has loaded to the update library
// ("update_dll_path" on handle), so both use one loaded library and its
// counted camera sessions. Nothing is handed while no library is loaded.
void HandCameraLibraryPath(DFU_Handle& handle);

}  // namespace tarnwick
