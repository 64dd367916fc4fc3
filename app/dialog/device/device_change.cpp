// Device arrival and removal: a timer that restarts with each event and,
// when it fires, queues one rescan.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

void CKestrunDlg::OnDeviceChange(const zelm::ui::DeviceChange& change) {
    namespace ev = zelm::ui::device_event;
    DBG_LOG("Device changed");
    // Events that arrive while an operation runs are dropped, not deferred: no timer is set for
    // them.
    if (!IsReady()) return;
    if (change.device_type != ev::kTypeInterface) return;
    if (change.interface_class != kDfuInterfaceClass && change.interface_class != kDriverInterfaceClass)
        return;
    // An arrival waits AutoScanInDelay and a completed removal waits AutoScanOutDelay. Other event
    // kinds leave the timer as it was.
    if (change.event == ev::kArrival) {
        m_View->set_timer(RESCAN_TIMER_ID, static_cast<uint32_t>(m_Settings.AutoScanInDelay));
    } else if (change.event == ev::kRemoveComplete) {
        m_View->set_timer(RESCAN_TIMER_ID, static_cast<uint32_t>(m_Settings.AutoScanOutDelay));
    }
}

void CKestrunDlg::OnTimer(int timer_id) {
    if (timer_id != RESCAN_TIMER_ID) return;
    // The timer is killed before queuing, so one set_timer call leads to one scan.
    m_View->kill_timer(RESCAN_TIMER_ID);
    PostAction(kActionScan);
    // Queued after the scan, and only when the DownloadJob option is set.
    if (m_Settings.Has(option::DownloadJob)) PostAction(kActionCompareAndDownload);
}

void CKestrunDlg::on_timer(int timer_id) { OnTimer(timer_id); }

void CKestrunDlg::on_device_change(const zelm::ui::DeviceChange& change) { OnDeviceChange(change); }

}  // namespace tarnwick
