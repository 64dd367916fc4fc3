// Colours of the identity statics, the write-protect label and the tab
// control.
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {
constexpr zelm::ui::Colour kRed = 0x0000FF;
constexpr zelm::ui::Colour kBlue = 0xFF2300;
}  // namespace

// Only the four file-identity statics and the write-protect label get a colour. An identity static
// turns red when its field differs from the device's, and otherwise has no colour. The label is
// red when protected and blue when not. Any other control gets no colour.
std::optional<zelm::ui::Colour> CKestrunDlg::OnCtlColor(int control_id) const {
    namespace id = zelm::ui::id;
    const Identity& file = m_ColourFacts.file;
    const Identity& device = m_ColourFacts.device;
    // The explicit optional construction gives both branches of the conditional one type, since a
    // Colour and nullopt alone have none.
    auto red_when = [](bool differs) {
        return differs ? std::optional<zelm::ui::Colour>(kRed) : std::nullopt;
    };
    switch (control_id) {
        case id::kFileVid:
            return red_when(file.vid != device.vid);
        case id::kFilePid:
            return red_when(file.pid != device.pid);
        case id::kFileBcd:
            return red_when(file.bcd != device.bcd);
        case id::kFileSub:
            return red_when(file.sub != device.sub);
        case id::kWriteProtect:
            return m_ColourFacts.writeProtected ? kRed : kBlue;
        default:
            return std::nullopt;
    }
}

// Forwards to the const OnCtlColor.
std::optional<zelm::ui::Colour> CKestrunDlg::on_ctl_colour(int control_id) { return OnCtlColor(control_id); }

void CKestrunDlg::UpdateControlColours() {
    // Copies the identities and the flag by value before the hop, so the UI thread works on this
    // snapshot and never reads the members themselves.
    const ColourFacts facts{m_File, m_Device, m_WriteProtected};
    OnUiThread([this, facts] {
        // Stores the new facts before the redraw, so the redraw follows the new values.
        m_ColourFacts = facts;
        m_View->redraw();
    });
}

void CKestrunDlg::OnDrawItem() {
    OnUiThread([this] {
        m_View->set_text_colour(zelm::ui::id::kTab, 0x212121);
        m_View->set_background_colour(zelm::ui::id::kTab, 0xD2D2D2);
    });
}

}  // namespace tarnwick
