// CKestrunDlg::DfuDownload: the download body. It hands the white list to
// the update library, erases flash when the package's rules ask for it,
// downloads the image, reports and writes the result.
#include <cstring>
#include <string>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/download/camera_reads.h"
#include "flows/download/download_steps.h"
#include "flows/strings_cfu/update_string.h"
#include "results/result_codes.h"
#include "system/keep_awake.h"

namespace tarnwick {

namespace {

// A camera that needs its flash interface set up before a download.
constexpr uint16_t kSetupVid = 0x2B7E, kSetupPid = 0xC951, kSetupBcd = 0x0001;
struct RegisterWrite {
    uint16_t reg;
    uint8_t value;
};
constexpr RegisterWrite kSetupSequence[] = {
    {0x2C25, 0x10}, {0x2C24, 0x06}, {0x2C26, 0x00}, {0x2C27, 0x00}, {0x2C2A, 0x00}, {0x2C25, 0x01},
    {0x2C25, 0x10}, {0x2C24, 0x01}, {0x2C24, 0x00}, {0x2C24, 0x05}, {0x2C26, 0x01}, {0x2C27, 0x00},
    {0x2C2B, 0x01}, {0x2C2C, 0x00}, {0x2C2A, 0x01}, {0x2C25, 0x01},
};

// The library's string buffers hold 256 bytes; the kept copies at most 259.
constexpr size_t kLibraryStringBuffer = 256;
constexpr size_t kKeptStringLimit = 259;

std::string KeptString(const char* text) {
    if (text == nullptr) return {};
    return std::string(text, std::min(strnlen(text, kLibraryStringBuffer), kKeptStringLimit));
}

void PrintSummary(CKestrunDlg& dlg, int32_t result) {
    const std::string line(37, '=');
    dlg.Log("%s\r\n", line.c_str());
    if (result != 0) dlg.m_RedLines.store(3);
    for (int i = 0; i < 3; ++i)
        dlg.Log("0x%X : %s\r\n", static_cast<unsigned>(result), GetResultText(result));
    dlg.Log("%s\r\n", line.c_str());
}

// Steps from the cross-flash erase to the main image; an erase that fails
// stops the download.
int32_t EraseAndDownload(CKestrunDlg& dlg) {
    if (const int32_t r = CrossFlashErase(dlg); r != 0) return r;
    if (const int32_t r = WholeEraseIfAsked(dlg); r != 0) return r;
    return DownloadMainImage(dlg);
}

}  // namespace

int32_t CKestrunDlg::DfuDownload() {
    DBG_LOG("DfuDownload");
    if (m_CfuDeviceMode.load()) return CfuDownload();

    if (m_Device.vid == kSetupVid && m_Device.pid == kSetupPid && m_Device.bcd == kSetupBcd) {
        for (const RegisterWrite& w : kSetupSequence) WriteCameraRegister(w.reg, w.value);
    }

    Log("Downloading...\r\n");
    m_KeptManufacturer = m_Handle.context != nullptr ? KeptString(m_Handle.strings[0]) : std::string();
    m_KeptSerial = m_Handle.context != nullptr ? KeptString(m_Handle.strings[2]) : std::string();
    const zelm::sys::KeepAwake awake("firmware download");
    Queue().SetCurrentAction(kActionDownload);
    ShowRunningLook();

    HandWhiteListToLibrary(*this);
    const int32_t result = EraseAndDownload(*this);
    m_LastResult.store(result);

    // A request's queued actions report; so do the string updates that
    // follow a download that succeeded, once the run's result is known.
    const bool reportedLater =
        IsActionQueued(kActionEndMarker) || (result == 0 && StringUpdatesFollow(m_Settings));
    if (!reportedLater) PrintSummary(*this, result);
    DFU_Finalize(&m_Handle);
    if (!VerdictAtJobEnd(m_Settings)) WriteResult(result);
    Queue().SetCurrentAction(kActionNone);
    m_DownloadResult.store(result);
    return result;
}

}  // namespace tarnwick
