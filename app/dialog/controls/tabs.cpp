// The tab control: which log pane shows, and the hidden Ctrl-click gesture
// that turns the advance mode on.
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

void CKestrunDlg::OnTabSelChange() {
    using namespace zelm::ui;
    const int selection = m_View->tab_selection(id::kTab);
    if (selection < 0 || selection > 2) return;
    m_View->show(id::kMainPane, selection == 0);
    m_View->show(id::kRelayPane, selection == 1);
    m_View->show(id::kThirdPane, selection == 2);
}

void CKestrunDlg::OnTabClick() {
    using namespace zelm::ui;
    if (!m_View->modifier_held(Modifier::kControl)) return;
    if (m_View->tab_selection(id::kTab) != 0 || m_View->tab_count(id::kTab) >= 2) return;
    if (m_TabClicks < 5) {
        ++m_TabClicks;
    } else if (m_TabClicks == 5) {
        m_TabClicks = 6;
        m_Settings.AdvanceMode = true;
        SetConfig();
    }
}

void CKestrunDlg::on_tab_selection_changed(int tab_id) {
    if (tab_id == zelm::ui::id::kTab) OnTabSelChange();
}

void CKestrunDlg::on_tab_click(int tab_id) {
    if (tab_id == zelm::ui::id::kTab) OnTabClick();
}

}  // namespace tarnwick
