// /find_device: open the named device once and end with the result.
#include <cstring>

#include "debug_logger.h"
#include "device/find_device_text.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

bool CKestrunDlg::FindDeviceProbe() {
    m_LastResult.store(DFU_ERR_NO_DEVICE);
    std::string why;
    std::optional<FindDeviceIds> ids = ParseFindDeviceText(m_FindDeviceText, &why);
    if (!ids) {
        // Not three 16-bit numbers: no probe; the start goes on as a window run.
        DBG_LOG("find_device \"%s\" is malformed (%s): no probe, window run", m_FindDeviceText.c_str(),
                why.c_str());
        m_Settings.Set(option::CommandLineMode, false);
        return false;
    }
    // A run killed before the probe ends leaves no earlier verdict behind.
    DropEarlierResult();
    DFU_Handle probe;
    std::memset(&probe, 0, sizeof probe);
    probe.log_callback = &CKestrunDlg::DfuLogCallback;
    probe.progress_callback = &CKestrunDlg::DfuProgressCallback;
    probe.message_callback = &CKestrunDlg::DfuLog2Callback;
    int result = DFU_Initialize(&probe, ids->vid, ids->pid, ids->bcd, nullptr);
    m_LastResult.store(result);
    DBG_LOG("Init: 0x%04X/0x%04X/0x%04X : 0x%X \r\n", ids->vid, ids->pid, ids->bcd,
            static_cast<unsigned>(result));
    DFU_Finalize(&probe);
    // The probe's result goes to the result files; the worker writes it
    // again and ends the dialog.
    WriteResult(result);
    PostAction(kActionWriteResultAndEnd);
    return true;
}

}  // namespace tarnwick
