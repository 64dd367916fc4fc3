// Closing the dialog and the quit sequence.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "system/system.h"

namespace tarnwick {

void CKestrunDlg::QuitSequence(int32_t result) {
    ClearRunFlag();
    zelm::sys::sleep_ms(100);
    OnUiThread([this, result] { m_View->end_dialog(result); });
}

void CKestrunDlg::OnClose() {
    DBG_LOG("Dialog close");
    // Holding the ready flag keeps any operation from starting while the
    // dialog ends; while one runs the window stays open.
    if (!TryTakeReady()) {
        Log("An operation is running; the window closes when it has ended.\r\n");
        m_CloseWhenReady.store(true);
        // Given back between the test and the mark: nobody else retries.
        if (IsReady() && m_CloseWhenReady.exchange(false)) m_View->post([this] { OnClose(); });
        return;
    }
    ClearRunFlag();
    zelm::sys::sleep_ms(100);
    m_View->end_dialog(m_LastResult.load());
}

void CKestrunDlg::OnOK() {
    if (!TryTakeReady()) return;
    ClearRunFlag();
    m_View->end_dialog(zelm::ui::id::kOk);
}

void CKestrunDlg::OnCancel() {
    if (!TryTakeReady()) return;
    ClearRunFlag();
    m_View->end_dialog(zelm::ui::id::kCancel);
}

void CKestrunDlg::on_close() { OnClose(); }

}  // namespace tarnwick
