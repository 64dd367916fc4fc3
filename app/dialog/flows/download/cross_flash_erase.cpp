// The cross-flash erase: a device that the white list maps to a firmware
// of another kind is erased before the download.
#include "dialog/kestrun_dlg.h"
#include "flows/download/camera_reads.h"
#include "flows/download/download_rules.h"
#include "flows/download/download_steps.h"
#include "flows/erase_size.h"

namespace tarnwick {

namespace {
constexpr uint16_t kFamilyRegister = 0x20A4;
constexpr uint8_t kCrossFlashFamily = 0x3E;
}  // namespace

int32_t CrossFlashErase(CKestrunDlg& dlg, ReopenAfterErase reopen) {
    if (!CameraHasRegisterRead()) return 0;
    const RuleIds device{dlg.m_Device.vid, dlg.m_Device.pid, dlg.m_Device.bcd, ReadDeviceSubVersionWord()};
    const RuleIds file{dlg.m_File.vid, dlg.m_File.pid, dlg.m_File.bcd, dlg.m_File.sub};
    if (!CrossFlashPasses(dlg.m_Package, device, file).all()) return 0;
    if (ReadCameraRegister(kFamilyRegister) != kCrossFlashFamily) return 0;
    // No more than the flash the camera reported, like every other erase;
    // FlashSize when it reported none.
    const std::optional<unsigned> megabits = AllowedEraseMegabits(dlg, UnscannedFlash::FlashSize);
    if (!megabits) return dlg.m_LastResult.load();
    const int32_t result = EraseFlashMegabits(dlg, *megabits);
    if (result == 0) reopen(dlg);
    return result;
}

}  // namespace tarnwick
