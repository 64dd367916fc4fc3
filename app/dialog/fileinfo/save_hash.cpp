// The Save hash.bin button: the device hash beside the tool.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "system/file_io.h"
#include "system/file_trust.h"

namespace tarnwick {

void CKestrunDlg::OnBnClickedSaveHash() {
    DBG_LOG("Click button : save hash");
    if (!m_Settings.Has(option::SaveHash)) return;
    const std::filesystem::path path = m_ProgramFolder / "hash.bin";
    // Never waits on a FIFO, nor writes through another account's entry in
    // a shared folder.
    zelm::sys::UniqueFd out = zelm::sys::open_for_writing(path);
    const bool written = out && zelm::sys::write_all(out.get(), m_DeviceHash.data(), m_DeviceHash.size());
    if (!out.reset() || !written) {
        DBG_LOG("Save hash: cannot write %s", path.string().c_str());
        return;
    }
    Log("Hash saved : %s\r\n", path.string().c_str());
}

}  // namespace tarnwick
