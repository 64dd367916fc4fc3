// CKestrunDlg::CheckAndStartDfuDownload (worker action 4): the checks that
// decide whether a download may start, in their order, then the download
// inline (command-line mode) or on an operation thread. A refused download
// takes the end path, which reports its result.
#include <filesystem>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/download/camera_reads.h"
#include "flows/strings_cfu/update_string.h"
#include "results/result_codes.h"
#include "system/system.h"

namespace tarnwick {

namespace {

constexpr uint16_t kPreviewRegisters[] = {0x2509, 0x250C};
constexpr uint8_t kPreviewRunning = 0xB1;
constexpr uint8_t kFirmwareStatusDownloading = 1;

// Bytes the download will write: the package image, the file kept in
// memory, or the firmware file (0 when it cannot be read).
uint64_t DownloadImageSize(const CKestrunDlg& dlg) {
    if (const FirmwareImage package = dlg.m_Package.Image(); !package.empty()) return package.length;
    if (dlg.m_Settings.Has(option::SetMatched)) return dlg.FileInMemory().length;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(dlg.m_Settings.FirmwarePath, ec);
    return ec ? 0 : size;
}

bool VersionRuleApplies(const Settings& s) {
    return (s.DontAllowDowngrade && !s.Has(option::Force)) ||
           (s.Has(option::MasterMode) && !s.AllowDowngrade) || s.Has(option::SkipSameFW);
}

// Each check returns false when the download is refused (its result is
// then in m_LastResult).

// A device that the last scan found outside the package's built-in
// conditions is never written, whoever asks for the download.
bool CheckScanPassed(CKestrunDlg& dlg) {
    if (dlg.m_ScanPassed.load()) return true;
    dlg.Log("Condition not match, no download.\r\n");
    dlg.m_LastResult.store(kResultConditionNotMatch);
    return false;
}

bool CheckVersionRule(CKestrunDlg& dlg) {
    const auto& device = dlg.m_Device;
    const auto& file = dlg.m_File;
    if (!VersionRuleApplies(dlg.m_Settings)) return true;
    if (file.vid != device.vid || file.pid != device.pid || (device.bcd >> 8) == 0x99) return true;
    if (file.bcd < device.bcd) {
        dlg.Log("No need to update.\r\n");
        dlg.m_LastResult.store(kResultNotNewer);
        return false;
    }
    if (file.bcd == device.bcd && ReadDeviceSubVersionWord() == file.sub) {
        dlg.Log("No need to update.\r\n");
        dlg.m_LastResult.store(kResultUpToDate);
        return false;
    }
    return true;
}

bool CheckPreview(CKestrunDlg& dlg) {
    if (!CameraHasRegisterRead()) return true;
    for (uint16_t reg : kPreviewRegisters) {
        if (ReadCameraRegister(reg).value_or(0xFF) == kPreviewRunning) {
            dlg.Log("Fail, please stop preview first. \r\n");
            dlg.m_LastResult.store(kResultPreviewRunning);
            return false;
        }
    }
    return true;
}

void LogFlashWarnings(CKestrunDlg& dlg) {
    for (int i = 0; i < 3; ++i) dlg.Log("Warning, cannot recognize SPI flash.\r\n");
}

// An unknown flash is a warning (80, 81): the download goes on.
bool CheckFlash(CKestrunDlg& dlg) {
    const FlashReading flash = ReadCameraFlash();
    if (!flash.loaded) return true;
    if (!flash.type_read) {
        for (int i = 0; i < 2; ++i) dlg.Log("Get flash type fail, unknown flash type.\r\n");
        dlg.m_LastResult.store(kResultUnknownFlash);
        LogFlashWarnings(dlg);
        return true;
    }
    if (!flash.size_read) {
        for (int i = 0; i < 2; ++i) dlg.Log("Get flash size fail, unknown flash size.\r\n");
        dlg.m_LastResult.store(kResultUnknownFlashSize);
        LogFlashWarnings(dlg);
        return true;
    }
    const int32_t last = dlg.m_LastResult.load();
    if (last == kResultUnknownFlash || last == kResultUnknownFlashSize) {
        LogFlashWarnings(dlg);
        return true;
    }
    const uint64_t fileSize = DownloadImageSize(dlg);
    if (flash.size >= fileSize) return true;
    if (zelm::sys::shift_key_held()) {
        dlg.Log("Allow to download\r\n");
        return true;
    }
    dlg.LogRelay("SF Size : 0x%X, File Size : 0x%llX\r\n", flash.size,
                 static_cast<unsigned long long>(fileSize));
    dlg.Log("Fail, flash size too small!\r\n");
    dlg.m_LastResult.store(kResultFlashTooSmall);
    return false;
}

bool CheckSensor(CKestrunDlg& dlg) {
    const uint16_t expected = dlg.m_Settings.SensorType;
    if (expected == kNoSensorCheck || !CameraHasRegisterReadWrite()) return true;
    uint8_t mode = 2;
    int32_t result = 0xFF;
    int32_t sensor = 0;
    DFU_Extension(&dlg.m_Handle, "get_sensor_type", &mode, &result, &sensor);
    dlg.LogRelay("Sensor Type - setting: 0x%04X, get: 0x%04X\r\n", expected,
                 static_cast<unsigned>(sensor) & 0xFFFF);
    if (result != 0) {
        dlg.Log("Get Sensor Type Fail!!!\r\n");
        dlg.LogRelay("Get Sensor Type Fail! return code : %d\r\n", result);
        dlg.m_LastResult.store(kResultSensorType);
        return false;
    }
    if (sensor != expected) {
        dlg.Log("Sensor Type Not Match!!!\r\n");
        dlg.m_LastResult.store(kResultSensorType);
        return false;
    }
    return true;
}

bool CheckFirmwareStatus(CKestrunDlg& dlg) {
    // The export copies the handle's callbacks into its context first; its
    // result is not looked at.
    DFU_Set_FW_Status(&dlg.m_Handle, kFirmwareStatusDownloading);
    if (!dlg.m_Settings.Has(option::CheckFWStatus)) return true;
    uint8_t status = 0;
    if (DFU_Get_FW_Status(&dlg.m_Handle, &status) == 0 && status == kFirmwareStatusDownloading) return true;
    dlg.Log("FW Status not allow!\r\n");
    dlg.m_LastResult.store(kResultFwStatus);
    return false;
}

// The end of a download that does not start: the result is reported and
// written, and the ready flag given back last, once the result is out.
void EndDownloadChecks(CKestrunDlg& dlg) {
    dlg.CameraUnInit();
    dlg.Queue().SetCurrentAction(kActionNone);
    const int32_t result = dlg.m_LastResult.load();
    if (!VerdictAtJobEnd(dlg.m_Settings)) dlg.WriteResult(result);
    dlg.m_DownloadResult.store(result);
    dlg.SetProgressPos(100);
    dlg.ShowResult(result);
    // A command-line job goes on inline and ends with the quit sequence; an
    // end queued for the worker would race it.
    if (dlg.m_Settings.Has(option::AutoClose) && !dlg.CommandLineMode())
        dlg.PostAction(kActionWriteResultAndEnd);
    dlg.ReleaseReady();
}

}  // namespace

void CKestrunDlg::CheckAndStartDfuDownload() {
    if (!TryCheckAndStartDfuDownload()) PostAction(kActionDownload);
}

bool CKestrunDlg::TryCheckAndStartDfuDownload() {
    DBG_LOG("CheckAndStartDfuDownload");
    if (m_CfuDeviceMode.load()) {
        CfuDownload();
        return true;
    }
    if (!TryTakeReady()) return false;
    if (m_Handle.context == nullptr) {
        // Nothing is sent without a connection: never a success.
        if (m_LastResult.load() == DFU_OK) m_LastResult.store(DFU_ERR_NO_DEVICE);
        EndDownloadChecks(*this);
        return true;
    }
    const bool allowed = CheckScanPassed(*this) && CheckVersionRule(*this) && CheckPreview(*this) &&
                         CheckFlash(*this) && CheckSensor(*this) && CheckFirmwareStatus(*this);
    if (!allowed) {
        EndDownloadChecks(*this);
        return true;
    }
    if (CommandLineMode()) {
        m_LastResult.store(DfuDownload());
        ReleaseReady();
        return true;
    }
    if (!StartOperationThread([this] { DownloadThreadProc(this); })) {
        Log("Download thread cannot start.\r\n");
        m_LastResult.store(kResultInternalError);
        EndDownloadChecks(*this);
    }
    return true;
}

}  // namespace tarnwick
