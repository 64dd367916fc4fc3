// The text progress bar (control 1007): position, range, the result
// display and the running look. Calls from other threads are queued to the
// UI thread.
#include "panes/progress_bar.h"

#include "dialog/kestrun_dlg.h"
#include "results/result_codes.h"

namespace tarnwick {

// Must run before any other bar call has an effect: the queued lambdas in UseProgressBar check
// m_Progress when they run and do nothing while it is unset.
void CKestrunDlg::BindProgressBar() {
    m_Progress = std::make_unique<CTextProgressCtrl>();
    zelm::ui::ControlHost& host = m_View->bind_painted_control(zelm::ui::id::kProgress, *m_Progress);
    m_Progress->Attach(host);
}

// Every bar change goes through here: OnUiThread runs the change at once on the UI thread or posts
// it, and drops it when there is no view.
void CKestrunDlg::UseProgressBar(std::function<void(CTextProgressCtrl&)> fn) {
    OnUiThread([this, fn = std::move(fn)] {
        if (m_Progress) fn(*m_Progress);
    });
}

void CKestrunDlg::SetProgressPos(int position) {
    UseProgressBar([position](CTextProgressCtrl& bar) { bar.SetPos(position); });
}

void CKestrunDlg::SetProgressRange(int lower, int upper) {
    UseProgressBar([lower, upper](CTextProgressCtrl& bar) { bar.SetRange32(lower, upper); });
}

// Reads the bar directly rather than through UseProgressBar, and gives 0 before BindProgressBar.
int CKestrunDlg::ProgressPos() const { return m_Progress ? m_Progress->GetPos() : 0; }

// Only wParam 0 moves the bar, to lParam; any other wParam is ignored, and the handler returns 0
// either way.
int CKestrunDlg::OnSetProgressPos(uint32_t wParam, int32_t lParam) {
    if (wParam == 0) SetProgressPos(lParam);
    return 0;
}

namespace {

void SetColour(CTextProgressCtrl& bar, progress_msg::UINT message, zelm::ui::Colour colour) {
    bar.SendMessage(message, 0, static_cast<LPARAM>(colour));
}

void ShowWindowText(CTextProgressCtrl& bar) { bar.SendMessage(progress_msg::PBM_SETSHOWPERCENT, 0, 0); }

}  // namespace

void CKestrunDlg::ShowResult(int32_t code) {
    using namespace progress_msg;
    // The look and the text are worked out on the calling thread; the lambda holds copies, so it
    // can run later on the UI thread.
    const tarnwick::ResultLook look = tarnwick::ResultLookOf(code);
    const std::string text = GetResultText(code);
    UseProgressBar([this, look, text](CTextProgressCtrl& bar) {
        ShowWindowText(bar);
        m_View->redraw();
        // The optional colours and position are applied only when the look has them; otherwise the
        // bar keeps its current ones.
        SetColour(bar, PBM_SETTEXTCOLOR, look.textColour);
        if (look.textOverBarColour) SetColour(bar, PBM_SETTEXTBKCOLOR, *look.textOverBarColour);
        SetColour(bar, PBM_SETBARCOLOR, look.barColour);
        if (look.backgroundColour) SetColour(bar, CCM_SETBKCOLOR, *look.backgroundColour);
        if (look.position) bar.SetPos(*look.position);
        m_View->set_text(zelm::ui::id::kProgress, text);
        m_View->redraw();
    });
}

void CKestrunDlg::ShowRunningLook() {
    UseProgressBar([this](CTextProgressCtrl& bar) {
        bar.SetPos(0);
        SetColour(bar, progress_msg::PBM_SETBARCOLOR, 0x0000FFFF);
        ShowWindowText(bar);
        m_View->set_text(zelm::ui::id::kProgress, GetResultText(tarnwick::kResultRunning));
    });
}

// The text comes from m_LastResult at call time, not when the queued change runs.
void CKestrunDlg::ResetProgressBar() {
    const std::string text = GetResultText(m_LastResult.load());
    UseProgressBar([this, text](CTextProgressCtrl& bar) {
        bar.SetPos(0);
        SetColour(bar, progress_msg::PBM_SETTEXTCOLOR, 0x000000);
        SetColour(bar, progress_msg::PBM_SETTEXTBKCOLOR, 0x000000);
        SetColour(bar, progress_msg::PBM_SETBARCOLOR, 0xF0F0F0);
        // The text is first set empty, then to the result text.
        m_View->set_text(zelm::ui::id::kProgress, "");
        m_View->set_text(zelm::ui::id::kProgress, text);
        m_View->redraw();
    });
}

void CKestrunDlg::PaintProgressBar(uint32_t bar_colour, int position) {
    UseProgressBar([this, bar_colour, position](CTextProgressCtrl& bar) {
        // Unlike ShowResult, only the bar colour and position change; the text stays as it was.
        SetColour(bar, progress_msg::PBM_SETBARCOLOR, bar_colour);
        bar.SetPos(position);
        m_View->redraw();
    });
}

}  // namespace tarnwick
