// The three log panes: the main pane (timestamped, coloured lines, relayed
// and echoed), the relay pane with the library's lines, and the third pane
// with the device's messages.
#include <cstdio>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "system/file_io.h"
#include "system/file_trust.h"
#include "system/system.h"
#include "utilities.h"

namespace tarnwick {

namespace {

constexpr size_t kLineLimit = 1023;
constexpr zelm::ui::Colour kRed = 0x0000FF;
constexpr zelm::ui::Colour kBlue = 0xFF2300;

// printf-style text cut to 1023 bytes, never inside a character.
std::string FormatCut(const char* format, va_list args) {
    return CutToBytes(CDebugMessage::FormatStringV(format, args), kLineLimit);
}

std::string Stamp() {
    zelm::sys::LocalTime t = zelm::sys::local_time();
    char buf[32];
    std::snprintf(buf, sizeof buf, "[%02u:%02u:%02u.%03u] ", unsigned(t.hour), unsigned(t.minute),
                  unsigned(t.second), unsigned(t.millisecond));
    return buf;
}

// Takes one line of a colour count: true while it was positive.
bool TakeColourLine(std::atomic<int32_t>& count) {
    int32_t n = count.load();
    while (n > 0 && !count.compare_exchange_weak(n, n - 1)) {}
    return n > 0;
}

// Appends the stamp (when there is one) and the text to a pane on the UI
// thread, then scrolls the pane to its end.
void AppendToPane(CKestrunDlg& dlg, int pane, std::string stamp, std::string text,
                  std::optional<zelm::ui::Colour> colour = std::nullopt) {
    dlg.OnUiThread([&dlg, pane, stamp = std::move(stamp), text = std::move(text), colour] {
        if (!stamp.empty()) dlg.View()->pane_append(pane, stamp, std::nullopt);
        dlg.View()->pane_append(pane, text, colour);
        dlg.View()->pane_scroll_to_end(pane);
    });
}

// A main-pane text: appended, relayed unchanged, echoed when asked.
void WriteMainPane(CKestrunDlg& dlg, std::string stamp, const std::string& text,
                   std::optional<zelm::ui::Colour> colour = std::nullopt) {
    AppendToPane(dlg, zelm::ui::id::kMainPane, std::move(stamp), text, colour);
    dlg.LogRelay("%s", text.c_str());
    if (dlg.m_VerboseEcho) dlg.EchoVerbose(text);
}

}  // namespace

bool CKestrunDlg::OnUiThreadNow() const { return std::this_thread::get_id() == m_UiThread; }

void CKestrunDlg::OnUiThread(std::function<void()> fn) {
    if (m_View == nullptr) return;
    if (OnUiThreadNow()) {
        fn();
    } else {
        m_View->post(std::move(fn));
    }
}

void CKestrunDlg::Log(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatCut(format, args);
    va_end(args);

    std::string stamp = Stamp();
    if (m_VerboseEcho) EchoVerbose(stamp);
    const bool red = TakeColourLine(m_RedLines);
    const bool blue = TakeColourLine(m_BlueLines);
    std::optional<zelm::ui::Colour> colour;
    if (blue)
        colour = kBlue;
    else if (red)
        colour = kRed;
    WriteMainPane(*this, std::move(stamp), text, colour);
}

void CKestrunDlg::LogNoTime(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatCut(format, args);
    va_end(args);
    WriteMainPane(*this, {}, text);
}

void CKestrunDlg::LogRelay(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatCut(format, args);
    va_end(args);
    AppendToPane(*this, zelm::ui::id::kRelayPane, {}, Stamp() + text);
    CDebugMessage::GetInstance()->Log("[RLY]", text, text);
}

void CKestrunDlg::LogPane3(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = FormatCut(format, args);
    va_end(args);
    AppendToPane(*this, zelm::ui::id::kThirdPane, {}, std::move(text));
}

void CKestrunDlg::EchoVerbose(std::string_view text) {
    if (!m_QueryOutputFileName.empty()) {
        // Never waits on a FIFO, nor writes through another account's
        // entry in a shared folder.
        const zelm::sys::UniqueFd out = zelm::sys::open_for_writing(m_QueryOutputFileName);
        if (out) zelm::sys::write_all(out.get(), text);
    }
    zelm::sys::console_output(text);
}

void CKestrunDlg::OnBnClickedClearLog() {
    DBG_LOG("Click button : clear log");
    for (int pane : {zelm::ui::id::kMainPane, zelm::ui::id::kRelayPane, zelm::ui::id::kThirdPane}) {
        m_View->pane_clear(pane);
    }
}

}  // namespace tarnwick
