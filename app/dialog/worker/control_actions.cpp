// Actions 10 and 11: the operation buttons off and on.
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

// All eight operation buttons are switched off; the view is changed only inside the OnUiThread
// lambda.
void CKestrunDlg::DisableOperationControls() {
    namespace id = zelm::ui::id;
    OnUiThread([this] {
        for (int control : {id::kDownload, id::kDump, id::kDumpAll, id::kDetach, id::kErase, id::kErase57,
                            id::kChooseFile, id::kRescue}) {
            m_View->enable(control, false);
        }
    });
}

void CKestrunDlg::EnableOperationControls() {
    namespace id = zelm::ui::id;
    // The settings are read on the calling thread and copied into the lambda, so the UI thread
    // never reads m_Settings.
    const bool detach = m_Settings.Detach != 0;
    const bool erase = m_Settings.Erase != 0;
    OnUiThread([this, detach, erase] {
        for (int control : {id::kDownload, id::kDump, id::kDumpAll, id::kChooseFile, id::kRescue}) {
            m_View->enable(control, true);
        }
        // Detach and Erase follow their settings instead of being switched on, and Erase57 shares
        // the Erase flag.
        m_View->enable(id::kDetach, detach);
        m_View->enable(id::kErase, erase);
        m_View->enable(id::kErase57, erase);
    });
}

}  // namespace tarnwick
