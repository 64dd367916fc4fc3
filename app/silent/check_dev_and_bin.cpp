// CHECK_DEV_AND_BIN: whether the camera can take the firmware file. Nothing
// is echoed; the result is the exit code.
#include <array>
#include <optional>

#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"
#include "silent/silent_steps.h"

namespace {

constexpr int32_t kCanTake = 0;
constexpr int32_t kNoMatchingDevice = 1;
constexpr int32_t kStatusFlagClear = 2;
constexpr int32_t kSameVersion = 3;
constexpr int32_t kNoUsableFile = 4;

// Registers 0x700-0x703 hold "FWPO" when the camera keeps its firmware
// status; bit 0 of 0x2045 is that status.
constexpr uint16_t kMarkerRegister = 0x700;
constexpr std::array<uint8_t, 4> kStatusMarker = {'F', 'W', 'P', 'O'};
constexpr uint16_t kStatusRegister = 0x2045;

std::optional<uint8_t> ReadRegister(const CameraFunctionTable& t, uint16_t reg) {
    uint8_t value = 0;
    if (t.GetASICRegister == nullptr || t.GetASICRegister(0, reg, &value) != 0) return std::nullopt;
    return value;
}

// kStatusFlagClear when the camera keeps a firmware status and it is clear.
int32_t CameraStatusCheck() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) {
        for (size_t i = 0; i < kStatusMarker.size(); ++i) {
            if (ReadRegister(t, static_cast<uint16_t>(kMarkerRegister + i)) != kStatusMarker[i])
                return kCanTake;
        }
        const std::optional<uint8_t> status = ReadRegister(t, kStatusRegister);
        return status && (*status & 1) == 0 ? kStatusFlagClear : kCanTake;
    });
}

}  // namespace

int32_t silent::CheckDeviceAndBinary(CKestrunDlg& dlg) {
    dlg.LoadBinInfo(dlg.m_Settings.FirmwarePath.string());
    if (dlg.m_FileLoadResult.load() != 0) return kNoUsableFile;
    DFU_Handle& handle = dlg.m_Handle;
    if (DFU_Initialize(&handle, dlg.m_File.vid, dlg.m_File.pid, 0, nullptr) != 0) return kNoMatchingDevice;
    if (handle.device_release == dlg.m_File.bcd) return kSameVersion;
    if (!dlg.CameraInit(handle.vendor_id, handle.product_id)) return kCanTake;
    if (const wchar_t* path = ToolCameraBridge().LoadedPathForUpdateLibrary()) {
        uint8_t mode = 1;
        DFU_Extension(&handle, "update_dll_path", &mode, path);
    }
    const int32_t result = CameraStatusCheck();
    dlg.CameraUnInit();
    return result;
}
