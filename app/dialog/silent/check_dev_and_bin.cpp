// CHECK_DEV_AND_BIN: whether the camera can take the firmware file. Nothing
// is echoed; the result is the exit code.
#include "bridge/camera_bridge.h"
#include "device/camera_library.h"
#include "dialog/kestrun_dlg.h"
#include "scan/scan_steps.h"
#include "silent/silent_steps.h"

namespace tarnwick {

namespace {

constexpr int32_t kCanTake = 0;
constexpr int32_t kNoMatchingDevice = 1;
constexpr int32_t kStatusFlagClear = 2;
constexpr int32_t kSameVersion = 3;
constexpr int32_t kNoUsableFile = 4;

// kStatusFlagClear when the camera keeps a firmware status (its marker
// registers hold "FWPO") and it is clear: the scan's register decision.
int32_t CameraStatusCheck() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) {
        const ProtectionFacts facts = RegisterProtection(t);
        return facts.known && facts.write_protected ? kStatusFlagClear : kCanTake;
    });
}

}  // namespace

int32_t CheckDeviceAndBinary(CKestrunDlg& dlg) {
    dlg.LoadBinInfo(dlg.m_Settings.FirmwarePath.string());
    if (dlg.m_FileLoadResult.load() != 0) return kNoUsableFile;
    DFU_Handle& handle = dlg.m_Handle;
    if (DFU_Initialize(&handle, dlg.m_File.vid, dlg.m_File.pid, 0, nullptr) != 0) return kNoMatchingDevice;
    if (handle.device_release == dlg.m_File.bcd) return kSameVersion;
    if (!dlg.CameraInit(handle.vendor_id, handle.product_id)) return kCanTake;
    HandCameraLibraryPath(handle);
    const int32_t result = CameraStatusCheck();
    dlg.CameraUnInit();
    return result;
}

}  // namespace tarnwick
