// CTextProgressCtrl: the main dialog's progress bar (control 1007). It
// paints itself: its own bar, background and text colours, a text over the
// bar (the percentage or the window text) whose colour changes where the bar
// covers it, vertical drawing with a turned font, and a marquee mode.
//
// It answers the progress-bar messages itself (SendMessage, or the handler
// members). Everything runs on the UI thread: other threads reach it through
// View::post. Until Attach it has no window: setters store, nothing paints.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ui/view.h"

namespace tarnwick {

namespace progress_msg {

using UINT = uint32_t;
constexpr UINT WM_PAINT = 0x000F;
constexpr UINT WM_ERASEBKGND = 0x0014;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT WM_USER = 0x0400;
constexpr UINT PBM_SETRANGE = WM_USER + 1;
constexpr UINT PBM_SETPOS = WM_USER + 2;
constexpr UINT PBM_DELTAPOS = WM_USER + 3;
constexpr UINT PBM_SETSTEP = WM_USER + 4;
constexpr UINT PBM_STEPIT = WM_USER + 5;
constexpr UINT PBM_SETRANGE32 = WM_USER + 6;
constexpr UINT PBM_GETRANGE = WM_USER + 7;
constexpr UINT PBM_GETPOS = WM_USER + 8;
constexpr UINT PBM_SETBARCOLOR = WM_USER + 9;
constexpr UINT PBM_SETMARQUEE = WM_USER + 10;
constexpr UINT CCM_SETBKCOLOR = 0x2001;
// The control's own messages.
constexpr UINT PBM_GETBARCOLOR_EX = WM_USER + 100;
constexpr UINT PBM_GETBKCOLOR_EX = WM_USER + 101;
constexpr UINT PBM_SETTEXTCOLOR = WM_USER + 102;
constexpr UINT PBM_GETTEXTCOLOR = WM_USER + 103;
constexpr UINT PBM_SETTEXTBKCOLOR = WM_USER + 104;
constexpr UINT PBM_GETTEXTBKCOLOR = WM_USER + 105;
constexpr UINT PBM_SETSHOWPERCENT = WM_USER + 106;
constexpr UINT PBM_ALIGNTEXT = WM_USER + 107;
constexpr UINT PBM_SETMARQUEEOPTIONS = WM_USER + 108;

// The colour value that stands for "the system colour".
constexpr uint32_t CLR_DEFAULT = 0xFF000000;

// The timer of the marquee.
constexpr int kMarqueeTimerId = 1;

}  // namespace progress_msg

using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;

// The range record of PBM_GETRANGE.
struct PBRANGE {
    int iLow;
    int iHigh;
};

class CTextProgressCtrl final : public zelm::ui::PaintedControl {
public:
    // Range 0..100, step 10, position 0, all four colours CLR_DEFAULT,
    // show-percent 1, alignment 1 (centred), segment 20.
    CTextProgressCtrl();
    ~CTextProgressCtrl() override;
    CTextProgressCtrl(const CTextProgressCtrl&) = delete;
    CTextProgressCtrl& operator=(const CTextProgressCtrl&) = delete;

    // The window that shows the control (View::bind_painted_control gives
    // it); Detach before the host goes away. Detach kills the marquee timer.
    void Attach(zelm::ui::ControlHost& host);
    void Detach();

    // Dispatch of the message map: the handler of msg, or 0 for a message
    // the control does not handle.
    LRESULT SendMessage(progress_msg::UINT msg, WPARAM wParam = 0, LPARAM lParam = 0);

    // --- Message handlers ---------------------------------------------------
    // Each returns what its message returns.
    LRESULT OnEraseBkgnd();                              // TRUE, nothing drawn
    LRESULT OnSetRange(WPARAM wParam, LPARAM lParam);    // lower = low word, upper = high word of lParam
    LRESULT OnSetPos(WPARAM wParam, LPARAM lParam);      // old position
    LRESULT OnOffsetPos(WPARAM wParam, LPARAM lParam);   // old position
    LRESULT OnSetStep(WPARAM wParam, LPARAM lParam);     // old step
    LRESULT OnStepIt(WPARAM wParam, LPARAM lParam);      // old position
    LRESULT OnSetRange32(WPARAM wParam, LPARAM lParam);  // packed old bounds
    LRESULT OnGetRange(WPARAM wParam, LPARAM lParam);    // lower when wParam, else upper
    LRESULT OnGetPos(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetBarColor(WPARAM wParam, LPARAM lParam);  // old value (not resolved)
    LRESULT OnSetBkColor(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetBarColor(WPARAM wParam, LPARAM lParam);  // resolved
    LRESULT OnGetBkColor(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetTextColor(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetTextColor(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetTextBkColor(WPARAM wParam, LPARAM lParam);
    LRESULT OnGetTextBkColor(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetShowPercent(WPARAM wParam, LPARAM lParam);
    LRESULT OnAlignText(WPARAM wParam, LPARAM lParam);
    LRESULT OnSetMarquee(WPARAM wParam, LPARAM lParam);  // wParam
    LRESULT OnSetMarqueeOptions(WPARAM wParam, LPARAM lParam);
    void OnTimer(uintptr_t nIDEvent);
    void OnPaint(zelm::ui::Canvas& dc);

    // --- CProgressCtrl-style helpers (the same handlers) ---------------------
    int SetPos(int64_t position);
    int GetPos() const { return m_nPos; }
    void SetRange32(int lower, int upper) { OnSetRange32(static_cast<WPARAM>(lower), upper); }
    void GetRange(int& lower, int& upper) const {
        lower = m_nMin;
        upper = m_nMax;
    }
    int SetStep(int step) { return static_cast<int>(OnSetStep(static_cast<WPARAM>(step), 0)); }
    int StepIt() { return static_cast<int>(OnStepIt(0, 0)); }
    // The window text (drawn when show-percent is 0): the text that the
    // dialog set on control 1007 through the view; "" before Attach.
    std::string GetWindowText() const;

    // The style bits that the control keeps itself (PBS_MARQUEE) and those
    // the layout gives (PBS_VERTICAL).
    static constexpr uint32_t PBS_VERTICAL = 0x04;
    static constexpr uint32_t PBS_MARQUEE = 0x08;
    uint32_t GetStyle() const;

    // The marquee limit: the position may run past upper by the segment's
    // share, ((segment + 100) * upper + 0.5) / 100, in 64 bits, kept within int.
    int MarqueeLimit() const;

    // The marquee direction shared by all controls (starts at 1).
    static int MarqueeDirection();
    static void ResetMarqueeDirection();

    // PaintedControl
    void paint(zelm::ui::Canvas& target) override { OnPaint(target); }
    void on_timer(int timer_id) override { OnTimer(static_cast<uintptr_t>(timer_id)); }

private:
    uint32_t ResolvedColour(uint32_t value, zelm::ui::SysColour system) const;
    uint32_t SetColour(uint32_t& member, LPARAM lParam);
    void Repaint();
    void CreateTextFont();
    LRESULT PackedRange() const;

    zelm::ui::ControlHost* m_host = nullptr;

    int m_bShowPercent = 1;
    std::optional<zelm::ui::Font> m_font;  // the turned font, made on the first vertical paint
    bool m_bFontCreated = false;
    uint32_t m_crBarClr = progress_msg::CLR_DEFAULT;
    uint32_t m_crBgClr = progress_msg::CLR_DEFAULT;
    uint32_t m_crTextClr = progress_msg::CLR_DEFAULT;
    uint32_t m_crTextBkClr = progress_msg::CLR_DEFAULT;
    int m_nAlign = 1;
    int m_nPos = 0;
    int m_nStepSize = 10;
    int m_nMin = 0;
    int m_nMax = 100;
    int m_nMarqueeSegment = 20;
    bool m_bMarquee = false;
};

// CMemmDC: an off-screen buffer over a target canvas. It fills its area with
// the window's background at once and copies itself onto the target when it
// is destroyed. A printing target (or one that can make no off-screen
// canvas) is drawn on directly.
class CMemmDC {
public:
    explicit CMemmDC(zelm::ui::Canvas& target);
    ~CMemmDC();
    CMemmDC(const CMemmDC&) = delete;
    CMemmDC& operator=(const CMemmDC&) = delete;

    zelm::ui::Canvas* operator->() { return m_pDC; }
    zelm::ui::Canvas& dc() { return *m_pDC; }
    const zelm::ui::Rect& rect() const { return m_rect; }
    bool offscreen() const { return m_bMemDC; }

private:
    std::unique_ptr<zelm::ui::Canvas> m_bitmap;  // the off-screen canvas
    zelm::ui::Canvas& m_target;
    zelm::ui::Canvas* m_pDC;
    zelm::ui::Rect m_rect;
    bool m_bMemDC = false;
};

}  // namespace tarnwick
