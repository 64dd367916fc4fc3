// Colours of the identity statics, the write-protect label and the tab
// control.
#include "dialog/kestrun_dlg.h"

namespace {
// Red marks a file field that differs from the device's field and a write-protected state.
constexpr zelm::ui::Colour kRed = 0x0000FF;
constexpr zelm::ui::Colour kBlue = 0xFF2300;
}  // namespace

void CKestrunDlg::OnCtlColor() {
    namespace id = zelm::ui::id;
    // Matching fields get no colour at all (nullopt), so only the differing statics are coloured
    // red.
    auto differs = [](bool d) { return d ? std::optional<zelm::ui::Colour>(kRed) : std::nullopt; };
    // Copied here, before posting, so the UI-thread lambda paints the values of this moment
    // instead of reading the members later.
    const Identity file = m_File;
    const Identity device = m_Device;
    const bool writeProtected = m_WriteProtected;
    OnUiThread([this, differs, file, device, writeProtected] {
        m_View->set_text_colour(id::kFileVid, differs(file.vid != device.vid));
        m_View->set_text_colour(id::kFilePid, differs(file.pid != device.pid));
        m_View->set_text_colour(id::kFileBcd, differs(file.bcd != device.bcd));
        m_View->set_text_colour(id::kFileSub, differs(file.sub != device.sub));
        // The label is red when write-protected and blue otherwise, so it always gets a colour.
        m_View->set_text_colour(id::kWriteProtect, writeProtected ? kRed : kBlue);
    });
}

void CKestrunDlg::OnDrawItem() {
    OnUiThread([this] {
        // The tab gets fixed text and background colours on every draw request.
        m_View->set_text_colour(zelm::ui::id::kTab, 0x212121);
        m_View->set_background_colour(zelm::ui::id::kTab, 0xD2D2D2);
    });
}
