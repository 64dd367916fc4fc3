// The main image: from the package, from the file kept in memory, or from
// the firmware file; a lost device (DFU_ERR_ARGUMENT) is looked for once more and
// the download tried again.
#include "dialog/kestrun_dlg.h"
#include "flows/download/download_steps.h"
#include "flows/rescan_retry.h"
#include "system/utf.h"

namespace tarnwick {

namespace {

// One download of the image. The library loads a memory image with the
// suffix optional and returns the loader's result when the image is
// unusable (nothing is sent then).
int32_t DownloadOnce(CKestrunDlg& dlg) {
    DFU_Handle& handle = dlg.m_Handle;
    handle.reset_after_operation = dlg.m_Settings.Has(option::SkipReset) ? 0 : 1;
    if (const FirmwareImage package = dlg.m_Package.Image(); !package.empty()) {
        return DFU_Download_Buf(&handle, package.buffer->data(), static_cast<uint32_t>(package.length));
    }
    if (dlg.m_Settings.Has(option::SetMatched)) {
        const FirmwareImage file = dlg.FileInMemory();
        if (file.empty()) {
            // A file that failed to load left nothing to send: its result.
            const int32_t load = dlg.m_FileLoadResult.load();
            return load != 0 ? load : DFU_ERR_ARGUMENT;
        }
        return DFU_Download_Buf(&handle, file.buffer->data(), static_cast<uint32_t>(file.length));
    }
    const std::wstring path = zelm::sys::utf8_to_wide(dlg.m_Settings.FirmwarePath.string());
    return DFU_Download(&handle, path.c_str());
}

}  // namespace

int32_t DownloadMainImage(CKestrunDlg& dlg) {
    return RunWithRescan(
        dlg, [&dlg] { return DownloadOnce(dlg); }, AfterFailedRescan::FirstResult,
        OutsideConditions::Refused);
}

}  // namespace tarnwick
