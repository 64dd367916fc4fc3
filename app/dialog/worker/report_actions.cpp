// Actions 23, 24 and 28: compare and download, write the result and end,
// and the result summary.
#include <string>

#include "dialog/kestrun_dlg.h"
#include "results/result_codes.h"
#include "system/system.h"

namespace tarnwick {

// A download starts only when VID and PID match the file and either the BCD differs, or the BCD
// matches and both sub-versions are known and differ; a file sub-version of 0 with matching BCD
// only logs.
void CKestrunDlg::CompareAndDownload() {
    if (!DeviceSubVersionKnown()) return;
    if (m_Handle.vendor_id != m_File.vid || m_Handle.product_id != m_File.pid) {
        Log("??? \r\n");
    } else if (m_Handle.device_release != m_File.bcd) {
        CheckAndStartDfuDownload();
    } else if (m_File.sub == 0) {
        Log("unknown sub version\r\n");
    } else if (m_File.sub != m_Device.sub) {
        CheckAndStartDfuDownload();
    } else {
        Log("Same version\r\n");
    }
}

void CKestrunDlg::WriteResultAndEnd() {
    zelm::sys::sleep_ms(10);
    // While kActionEndMarker or kActionPrintSummary is still queued, m_DownloadResult is written
    // instead of m_LastResult.
    const bool requestRunning = IsActionQueued(kActionEndMarker) || IsActionQueued(kActionPrintSummary);
    const int32_t result = requestRunning ? m_DownloadResult.load() : m_LastResult.load();
    WriteResult(result);
    // Ends the dialog on the UI thread.
    QuitSequence(result);
}

void CKestrunDlg::PrintResultSummary() {
    const std::string line(37, '=');
    const int32_t result = m_DownloadResult.load();
    Log("%s\r\n", line.c_str());
    // m_RedLines set to 3 covers the three result lines logged next; on success it is left as it
    // was.
    if (result != 0) m_RedLines.store(3);
    for (int i = 0; i < 3; ++i) Log("0x%X : %s\r\n", static_cast<unsigned>(result), GetResultText(result));
    Log("%s\r\n", line.c_str());
    ShowResult(result);
    ShowResult(result);
}

}  // namespace tarnwick
