// DownloadThreadProc: the operation thread of a window run. It runs the
// download body, reports, and queues the retry or the follow-up actions.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/strings_cfu/update_string.h"

namespace tarnwick {

int CKestrunDlg::DownloadThreadProc(void* dialog) {
    auto& dlg = *static_cast<CKestrunDlg*>(dialog);
    DBG_LOG("Thread : Download");
    const Settings& s = dlg.m_Settings;
    const int32_t result = dlg.DfuDownload();
    if (!dlg.IsActionQueued(kActionEndMarker)) dlg.ShowResult(result);

    if (result != 0) {
        dlg.PostAction(kActionProgressFull);
        dlg.PostAction(kActionShowResult);
        if (s.FailRetry && dlg.m_RetryCount.load() < s.RetryTimes.load()) {
            dlg.PostAction(kActionWaitOneSecond);
            dlg.PostAction(kActionScan);
            dlg.PostAction(kActionDownload);
            ++dlg.m_RetryCount;
            dlg.Log("download fail. retry...\r\n");
        }
        if (!s.Has(option::NGAutoClose)) {
            dlg.ReleaseReady();
            return result;
        }
        dlg.PostAction(kActionWriteResultAndEnd);
    }

    dlg.m_RetryCount.store(0);
    if (s.HasSNTool) {
        dlg.PostAction(kActionWaitOneSecond);
        if (s.UpdateManufacturer) dlg.PostAction(kActionUpdateManufacturer);
        if (s.UpdateSerialnumber) dlg.PostAction(kActionUpdateSerialNumber);
        // The summary with the run's result follows the updates; a request
        // queues its own behind its end marker.
        if (result == 0 && StringUpdatesFollow(s) && !dlg.IsActionQueued(kActionEndMarker))
            dlg.PostAction(kActionPrintSummary);
    }
    if (s.Has(option::AutoClose)) dlg.PostAction(kActionWriteResultAndEnd);
    dlg.ReleaseReady();
    return result;
}

}  // namespace tarnwick
