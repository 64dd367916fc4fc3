// The ready flag (one operation at a time) and the run flag (the worker's
// life).
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

bool CKestrunDlg::TryTakeReady() {
    uint8_t expected = 1;
    return m_Ready.compare_exchange_strong(expected, 0);
}

void CKestrunDlg::ReleaseReady() {
    m_Ready.store(1);
    if (m_CloseWhenReady.exchange(false) && m_View != nullptr) m_View->post([this] { OnClose(); });
}

void CKestrunDlg::ClearRunFlag() {
    m_Run.store(false);
    m_Stop.store(true);
}

bool CKestrunDlg::PostAction(int32_t code) { return m_Shared.queue.PostAction(code); }

bool CKestrunDlg::IsActionQueued(int32_t code) const { return m_Shared.queue.IsActionQueued(code); }

}  // namespace tarnwick
