// CKestrunDlg::CfuDownload: the download when the scan found a CFU device.
// It runs in place of the DFU download on the thread that asks for it and
// holds the ready flag throughout, so no scan rebuilds the CFU device list
// while the update uses its first device.
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/download/download_steps.h"
#include "flows/strings_cfu/update_string.h"
#include "results/result_codes.h"
#include "system/keep_awake.h"
#include "system/utf.h"

namespace tarnwick {

namespace {

// The update's flags: no offer file (the built-in offer), version check
// ignored, reset after the update.
constexpr uint32_t kForceIgnoreVersion = 1;
constexpr uint32_t kForceReset = 1;

// The DFU connection opened again after the cross-flash erase, and the
// camera library started for the scanned device (the update library is not
// told the camera library's path here).
void ReopenBeforeCfu(CKestrunDlg& dlg) {
    if (OpenConnectionAgain(dlg)) dlg.CameraInit(dlg.m_Device.vid, dlg.m_Device.pid);
}

// True when the update library knows a CFU device (the first one is
// updated).
bool CfuDeviceListed() {
    auto list = std::make_unique<CFU_DeviceList>();
    std::memset(list.get(), 0, sizeof *list);
    return CFU_GetList(list.get()) == 0 && list->count > 0;
}

// The update of the first CFU device with the payload at path.
int32_t RunCfuUpdateOnFirstDevice(CKestrunDlg& dlg, const std::wstring& path) {
    if (!CfuDeviceListed()) return DFU_ERR_NO_DEVICE;
    dlg.m_CfuHandle.progress_callback = &CKestrunDlg::SetProgressPercent;
    return CFU_Download(&dlg.m_CfuHandle, nullptr, path.c_str(), kForceIgnoreVersion, kForceReset);
}

void PrintSummary(CKestrunDlg& dlg, int32_t result) {
    const std::string line(37, '=');
    dlg.Log("%s\r\n", line.c_str());
    for (int i = 0; i < 3; ++i)
        dlg.Log("0x%X : %s\r\n", static_cast<unsigned>(result), GetResultText(result));
    dlg.Log("%s\r\n", line.c_str());
}

}  // namespace

int32_t CKestrunDlg::CfuDownload() {
    DBG_LOG("CfuDownload");
    if (!TryTakeReady()) {
        DBG_LOG("CfuDownload: another operation runs");
        return tarnwick::kResultDeviceBusy;
    }

    const std::wstring path = zelm::sys::utf8_to_wide(m_Settings.FirmwarePath.string());
    int32_t result = CFU_Load_Firmware_Info(&m_CfuHandle, path.c_str(), 0);
    m_LastResult.store(result);
    std::optional<zelm::sys::KeepAwake> awake;
    if (result == 0) {
        Log("Downloading...\r\n");
        awake.emplace("firmware update");
        Queue().SetCurrentAction(kActionDownload);
        ShowRunningLook();
        // The DFU download's cross-flash erase, without handing the white
        // list to the update library first.
        result = CrossFlashErase(*this, ReopenBeforeCfu);
        if (result == 0) result = RunCfuUpdateOnFirstDevice(*this, path);
        m_LastResult.store(result);
    }

    PrintSummary(*this, result);
    if (!VerdictAtJobEnd(m_Settings)) WriteResult(result);
    Queue().SetCurrentAction(kActionNone);
    m_DownloadResult.store(result);
    // A command-line job goes on inline and ends the process; a rescan
    // queued for the worker would only race it.
    if (!CommandLineMode()) PostAction(kActionScan);
    ReleaseReady();
    return result;
}

}  // namespace tarnwick
