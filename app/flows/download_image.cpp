// The main image: from the package, from the file kept in memory, or from
// the firmware file; a lost device (result 1) is looked for once more and
// the download tried again.
#include "dialog/kestrun_dlg.h"
#include "flows/download_steps.h"
#include "system/system.h"
#include "system/utf.h"

namespace {

constexpr uint32_t kRescanPauseMs = 20;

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
        if (file.empty()) return DFU_ERR_ARGUMENT;  // no image
        return DFU_Download_Buf(&handle, file.buffer->data(), static_cast<uint32_t>(file.length));
    }
    const std::wstring path = zelm::sys::utf8_to_wide(dlg.m_Settings.FirmwarePath.string());
    return DFU_Download(&handle, path.c_str());
}

}  // namespace

int32_t DownloadMainImage(CKestrunDlg& dlg) {
    int32_t result = DownloadOnce(dlg);
    dlg.m_LastResult.store(result);
    if (result == DFU_ERR_ARGUMENT) {
        dlg.ScanNested();
        zelm::sys::sleep_ms(kRescanPauseMs);
        // The scan leaves the result of its search; only a found device is
        // tried again. Otherwise the download's own result stands.
        if (dlg.m_LastResult.load() == 0) result = DownloadOnce(dlg);
    }
    dlg.m_LastResult.store(result);
    return result;
}
