// CKestrunDlg::OnBnClickedDownload: the Download button (1008), also run by
// the job decision at start-up. One click becomes a chain of worker
// actions: [18, 20] [12 | 13 | 14 | 15, 20, 20] 4, 20, 1, 27.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {
// A product string longer than this is written before the download.
constexpr size_t kProductStringMinimum = 5;
}  // namespace

void CKestrunDlg::OnBnClickedDownload() {
    DBG_LOG("Click button : download");
    const bool open = m_Handle.context != nullptr;
    if (!open) {
        PostAction(kActionScan);
        if (!IsReady()) return;
    } else if (!IsReady()) {
        PostAction(kActionDownload);
        return;
    }
    const Settings& s = m_Settings;
    if (s.ChangeProductString.size() > kProductStringMinimum) {
        PostAction(kActionSetProductString);
        PostAction(kActionWaitOneSecond);
    }
    bool cleared = false;
    const std::pair<bool, ActionCode> clearing[] = {{s.ClearSN_Data, kActionClearSN},
                                                    {s.ClearCalibration_Data, kActionClearCalibration},
                                                    {s.ClearFixPattern_Data, kActionClearFixPattern},
                                                    {s.ClearAf_Data, kActionClearAF}};
    for (const auto& [on, code] : clearing) {
        if (!on) continue;
        PostAction(code);
        cleared = true;
    }
    if (cleared) {
        PostAction(kActionWaitOneSecond);
        PostAction(kActionWaitOneSecond);
    }
    for (int32_t code : {kActionDownload, kActionWaitOneSecond, kActionScan, kActionEndMarker})
        PostAction(code);
}

}  // namespace tarnwick
