// The re-open sequence after an erase: the camera comes back as a new
// device, so the connection and the camera library are opened again.
#include "device/camera_library.h"
#include "dialog/kestrun_dlg.h"
#include "flows/download/download_steps.h"
#include "system/system.h"

namespace tarnwick {

namespace {
constexpr int kOpenTries = 10;
constexpr uint32_t kOpenPauseMs = 200;
}  // namespace

bool OpenConnectionAgain(CKestrunDlg& dlg) {
    DFU_Handle& handle = dlg.m_Handle;
    DFU_Finalize(&handle);
    zelm::sys::sleep_ms(kOpenPauseMs);
    handle.log_callback = CKestrunDlg::DfuLogCallback;
    handle.progress_callback = CKestrunDlg::DfuProgressCallback;
    handle.message_callback = CKestrunDlg::DfuLog2Callback;
    for (int i = 0; i < kOpenTries; ++i) {
        const int r = DFU_Initialize(&handle, 0, 0, 0, nullptr);
        dlg.m_LastResult.store(r);
        zelm::sys::sleep_ms(kOpenPauseMs);
        if (r == 0) break;
    }
    return dlg.m_LastResult.load() == 0;
}

void ReopenConnection(CKestrunDlg& dlg) {
    if (!OpenConnectionAgain(dlg)) return;
    DFU_Handle& handle = dlg.m_Handle;
    if (dlg.CameraInit(handle.vendor_id, handle.product_id)) HandCameraLibraryPath(handle);
}

}  // namespace tarnwick
