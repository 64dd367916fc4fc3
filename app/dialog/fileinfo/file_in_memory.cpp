// The firmware file kept in memory for the download.
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

FirmwareImage CKestrunDlg::FileInMemory() const {
    std::lock_guard lock(m_FileInMemoryLock);
    return m_FileInMemory;
}

void CKestrunDlg::SetFileInMemory(FirmwareImage image) {
    std::lock_guard lock(m_FileInMemoryLock);
    m_FileInMemory = std::move(image);
}

}  // namespace tarnwick
