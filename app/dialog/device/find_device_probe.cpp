// /find_device: open the named device once and end with the result.
#include <cstring>

#include "debug_logger.h"
#include "device/find_device_text.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

bool CKestrunDlg::FindDeviceProbe() {
    m_LastResult.store(DFU_ERR_NO_DEVICE);
    const FindDeviceText text = ParseFindDeviceText(m_FindDeviceText);
    if (text.kind == FindDeviceText::Kind::kNotThreeParts) {
        // No probe; the start goes on as a window run.
        DBG_LOG("find_device \"%s\" is no probe (%s): window run", m_FindDeviceText.c_str(),
                text.why.c_str());
        m_Settings.Set(option::CommandLineMode, false);
        return false;
    }
    // A run killed before the probe ends leaves no earlier verdict behind.
    DropEarlierResult();
    int result = DFU_ERR_NO_DEVICE;
    if (text.kind == FindDeviceText::Kind::kMalformedPart) {
        // Never probed as "any device": no camera has such an id.
        DBG_LOG("find_device \"%s\": %s: no device", m_FindDeviceText.c_str(), text.why.c_str());
        Log("find_device \"%s\": %s: no device\r\n", m_FindDeviceText.c_str(), text.why.c_str());
    } else {
        const FindDeviceIds& ids = text.ids;
        DFU_Handle probe;
        std::memset(&probe, 0, sizeof probe);
        probe.log_callback = &CKestrunDlg::DfuLogCallback;
        probe.progress_callback = &CKestrunDlg::DfuProgressCallback;
        probe.message_callback = &CKestrunDlg::DfuLog2Callback;
        result = DFU_Initialize(&probe, ids.vid, ids.pid, ids.bcd, nullptr);
        DBG_LOG("Init: 0x%04X/0x%04X/0x%04X : 0x%X \r\n", ids.vid, ids.pid, ids.bcd,
                static_cast<unsigned>(result));
        DFU_Finalize(&probe);
    }
    m_LastResult.store(result);
    // The probe's result goes to the result files; the worker writes it
    // again and ends the dialog.
    WriteResult(result);
    PostAction(kActionWriteResultAndEnd);
    return true;
}

}  // namespace tarnwick
