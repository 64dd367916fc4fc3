// The window's placement in command-line mode and its icon.
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

void CKestrunDlg::OnWindowPosChanging(zelm::ui::WindowPosChange& change) {
    // A command-line run never shows its window.
    if (CommandLineMode() && change.show) change.show = false;
}

int CKestrunDlg::OnQueryDragIcon() const { return zelm::ui::id::kMainIcon; }

void CKestrunDlg::on_window_pos_changing(zelm::ui::WindowPosChange& change) { OnWindowPosChanging(change); }

}  // namespace tarnwick
