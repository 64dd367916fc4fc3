// The Save hash.bin button: the device hash beside the tool.
#include <fstream>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

void CKestrunDlg::OnBnClickedSaveHash() {
    DBG_LOG("Click button : save hash");
    if (!m_Settings.Has(option::SaveHash)) return;
    const std::filesystem::path path = m_ProgramFolder / "hash.bin";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(m_DeviceHash.data()),
              static_cast<std::streamsize>(m_DeviceHash.size()));
    out.close();
    if (!out) {
        DBG_LOG("Save hash: cannot write %s", path.string().c_str());
        return;
    }
    Log("Hash saved : %s\r\n", path.string().c_str());
}

}  // namespace tarnwick
