// CTextProgressCtrl: construction, the message map and its handlers.
#include "progress/text_progress_ctrl.h"

#include <algorithm>
#include <limits>

namespace tarnwick {

using namespace progress_msg;
using zelm::ui::SysColour;

namespace {

// Shared by every control, as the marquee sweeps one bar at a time.
int g_marqueeDirection = 1;

// Arithmetic here is done in 64 bits and narrowed through this, so a result outside int saturates
// at INT_MIN or INT_MAX instead of wrapping.
int ClampToInt(int64_t v) {
    return static_cast<int>(
        std::clamp<int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A message's int argument: the low 32 bits, signed.
int AsInt(uint64_t v) { return static_cast<int>(static_cast<int32_t>(static_cast<uint32_t>(v))); }

}  // namespace

CTextProgressCtrl::CTextProgressCtrl() = default;

// Detaching stops a running marquee timer, so the host sends no ticks after the control is
// destroyed.
CTextProgressCtrl::~CTextProgressCtrl() { Detach(); }

void CTextProgressCtrl::Attach(zelm::ui::ControlHost& host) { m_host = &host; }

void CTextProgressCtrl::Detach() {
    if (!m_host) return;
    if (m_bMarquee) m_host->kill_timer(kMarqueeTimerId);
    // With the host cleared, later Repaint and timer calls do nothing.
    m_host = nullptr;
}

// Each handler's return value is the message's result; messages not listed return 0.
LRESULT CTextProgressCtrl::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_ERASEBKGND:
            return OnEraseBkgnd();
        case WM_TIMER:
            OnTimer(wParam);
            return 0;
        case PBM_SETRANGE:
            return OnSetRange(wParam, lParam);
        case PBM_SETPOS:
            return OnSetPos(wParam, lParam);
        case PBM_DELTAPOS:
            return OnOffsetPos(wParam, lParam);
        case PBM_SETSTEP:
            return OnSetStep(wParam, lParam);
        case PBM_STEPIT:
            return OnStepIt(wParam, lParam);
        case PBM_SETRANGE32:
            return OnSetRange32(wParam, lParam);
        case PBM_GETRANGE:
            return OnGetRange(wParam, lParam);
        case PBM_GETPOS:
            return OnGetPos(wParam, lParam);
        case PBM_SETBARCOLOR:
            return OnSetBarColor(wParam, lParam);
        case CCM_SETBKCOLOR:
            return OnSetBkColor(wParam, lParam);
        case PBM_GETBARCOLOR_EX:
            return OnGetBarColor(wParam, lParam);
        case PBM_GETBKCOLOR_EX:
            return OnGetBkColor(wParam, lParam);
        case PBM_SETTEXTCOLOR:
            return OnSetTextColor(wParam, lParam);
        case PBM_GETTEXTCOLOR:
            return OnGetTextColor(wParam, lParam);
        case PBM_SETTEXTBKCOLOR:
            return OnSetTextBkColor(wParam, lParam);
        case PBM_GETTEXTBKCOLOR:
            return OnGetTextBkColor(wParam, lParam);
        case PBM_SETSHOWPERCENT:
            return OnSetShowPercent(wParam, lParam);
        case PBM_ALIGNTEXT:
            return OnAlignText(wParam, lParam);
        case PBM_SETMARQUEE:
            return OnSetMarquee(wParam, lParam);
        case PBM_SETMARQUEEOPTIONS:
            return OnSetMarqueeOptions(wParam, lParam);
        default:
            return 0;  // WM_PAINT comes through paint(); others are not the control's
    }
}

// Reports the background as handled, so all drawing is left to paint().
LRESULT CTextProgressCtrl::OnEraseBkgnd() { return 1; }

// Only the low 16 bits of each bound are packed: range 0..100 gives 0x00640000.
LRESULT CTextProgressCtrl::PackedRange() const {
    return static_cast<LRESULT>(static_cast<uint32_t>(static_cast<uint16_t>(m_nMin)) |
                                (static_cast<uint32_t>(static_cast<uint16_t>(m_nMax)) << 16));
}

// Both bounds come in as unsigned 16-bit words (0..65535); the returned value is the previous
// range, packed. The position is not clamped into the new range until the next SetPos.
LRESULT CTextProgressCtrl::OnSetRange(WPARAM, LPARAM lParam) {
    LRESULT old = PackedRange();
    const auto word = static_cast<uint32_t>(lParam);
    m_nMin = static_cast<int>(word & 0xFFFF);
    m_nMax = static_cast<int>(word >> 16);
    return old;
}

// The bounds are full 32-bit signed values, yet the returned old range is still packed into 16
// bits per bound, so wider bounds come back truncated.
LRESULT CTextProgressCtrl::OnSetRange32(WPARAM wParam, LPARAM lParam) {
    LRESULT old = PackedRange();
    m_nMin = AsInt(wParam);
    m_nMax = AsInt(static_cast<uint64_t>(lParam));
    return old;
}

// wParam nonzero returns the lower bound, zero the upper; the PBRANGE is filled only when a
// pointer is given.
LRESULT CTextProgressCtrl::OnGetRange(WPARAM wParam, LPARAM lParam) {
    if (lParam) {
        auto* range = reinterpret_cast<PBRANGE*>(lParam);
        range->iLow = m_nMin;
        range->iHigh = m_nMax;
    }
    return wParam ? m_nMin : m_nMax;
}

// In marquee mode the position may run past the upper bound by m_nMarqueeSegment percent of it:
// segment 20 and max 100 give 120*100/100 = 120.
int CTextProgressCtrl::MarqueeLimit() const {
    // integer part of ((segment + 100) * upper + 0.5) / 100, without overflow
    const int64_t x = (static_cast<int64_t>(m_nMarqueeSegment) + 100) * m_nMax;
    int64_t limit = x / 100;
    if (x < 0 && x % 100 == 0) limit += 1;  // (-300 + 0.5) / 100 = -2.995 -> -2
    return ClampToInt(limit);
}

// The lower bound is checked first, so with min above max every value becomes min. Every call
// repaints and returns the old position.
int CTextProgressCtrl::SetPos(int64_t value) {
    const int old = m_nPos;
    if (value < m_nMin)
        value = m_nMin;
    else if (m_bMarquee) {
        // In marquee mode the ceiling is MarqueeLimit, not m_nMax, so the sweep can overshoot the
        // range.
        if (value > MarqueeLimit()) value = MarqueeLimit();
    } else if (value > m_nMax)
        value = m_nMax;
    m_nPos = ClampToInt(value);
    Repaint();
    return old;
}

LRESULT CTextProgressCtrl::OnSetPos(WPARAM wParam, LPARAM) { return SetPos(AsInt(wParam)); }

// The sum is formed in 64 bits, so pos plus a large delta cannot overflow before SetPos clamps it.
LRESULT CTextProgressCtrl::OnOffsetPos(WPARAM wParam, LPARAM) {
    return SetPos(static_cast<int64_t>(m_nPos) + AsInt(wParam));
}

LRESULT CTextProgressCtrl::OnSetStep(WPARAM wParam, LPARAM) {
    const int old = m_nStepSize;
    m_nStepSize = AsInt(wParam);
    return old;
}

// Stepping wraps around the range: range 0..100, pos 95, step 10 gives 105, stored as 0 + 5 = 5;
// pos 3, step -10 gives -7, stored as 100 - 7 = 93. Overshoots of more than a whole range are then
// clamped by SetPos.
LRESULT CTextProgressCtrl::OnStepIt(WPARAM, LPARAM) {
    const int64_t n = static_cast<int64_t>(m_nPos) + m_nStepSize;
    if (n < m_nMin) return SetPos(static_cast<int64_t>(m_nMax) - (m_nMin - n));
    if (n > m_nMax) return SetPos(static_cast<int64_t>(m_nMin) + (n - m_nMax));
    return SetPos(n);
}

LRESULT CTextProgressCtrl::OnGetPos(WPARAM, LPARAM) { return m_nPos; }

// CLR_DEFAULT is kept as stored and replaced by the system colour only when read.
uint32_t CTextProgressCtrl::ResolvedColour(uint32_t value, SysColour system) const {
    return value == CLR_DEFAULT ? zelm::ui::sys_colour(system) : value;
}

// Setters store and return the raw value, so setting CLR_DEFAULT returns CLR_DEFAULT later, while
// the getters below return the system colour.
uint32_t CTextProgressCtrl::SetColour(uint32_t& member, LPARAM lParam) {
    const uint32_t old = member;
    member = static_cast<uint32_t>(lParam);
    Repaint();
    return old;
}

LRESULT CTextProgressCtrl::OnSetBarColor(WPARAM, LPARAM lParam) { return SetColour(m_crBarClr, lParam); }
LRESULT CTextProgressCtrl::OnSetBkColor(WPARAM, LPARAM lParam) { return SetColour(m_crBgClr, lParam); }
LRESULT CTextProgressCtrl::OnSetTextColor(WPARAM, LPARAM lParam) { return SetColour(m_crTextClr, lParam); }
LRESULT CTextProgressCtrl::OnSetTextBkColor(WPARAM, LPARAM lParam) {
    return SetColour(m_crTextBkClr, lParam);
}

LRESULT CTextProgressCtrl::OnGetBarColor(WPARAM, LPARAM) {
    return ResolvedColour(m_crBarClr, SysColour::kHighlight);
}
LRESULT CTextProgressCtrl::OnGetBkColor(WPARAM, LPARAM) {
    return ResolvedColour(m_crBgClr, SysColour::kButtonFace);
}
LRESULT CTextProgressCtrl::OnGetTextColor(WPARAM, LPARAM) {
    return ResolvedColour(m_crTextClr, SysColour::kWindowText);
}
LRESULT CTextProgressCtrl::OnGetTextBkColor(WPARAM, LPARAM) {
    return ResolvedColour(m_crTextBkClr, SysColour::kWindow);
}

LRESULT CTextProgressCtrl::OnSetShowPercent(WPARAM wParam, LPARAM) {
    const int old = m_bShowPercent;
    m_bShowPercent = AsInt(wParam);
    Repaint();
    return old;
}

LRESULT CTextProgressCtrl::OnAlignText(WPARAM wParam, LPARAM) {
    const int old = m_nAlign;
    m_nAlign = AsInt(wParam);
    Repaint();
    return old;
}

// Switching the marquee either way clears show-percent; lParam is the tick interval handed to the
// host timer. Without a host the flag changes but no timer runs, so nothing sweeps.
LRESULT CTextProgressCtrl::OnSetMarquee(WPARAM wParam, LPARAM lParam) {
    m_bShowPercent = 0;
    if (wParam) {
        m_bMarquee = true;
        if (m_host) m_host->set_timer(kMarqueeTimerId, static_cast<uint32_t>(lParam));
    } else {
        if (m_host) m_host->kill_timer(kMarqueeTimerId);
        m_bMarquee = false;
    }
    Repaint();
    return static_cast<LRESULT>(wParam);
}

// The segment feeds MarqueeLimit; it takes effect on the next SetPos or tick.
LRESULT CTextProgressCtrl::OnSetMarqueeOptions(WPARAM wParam, LPARAM) {
    m_nMarqueeSegment = AsInt(wParam);
    Repaint();
    return static_cast<LRESULT>(wParam);
}

// Each tick moves the position by one toward the current end and flips direction at the ends: with
// min 0 and limit 120 the position climbs to 120, and the next tick turns down and sets 119.
void CTextProgressCtrl::OnTimer(uintptr_t nIDEvent) {
    if (nIDEvent != kMarqueeTimerId) return;
    const int p = m_nPos;
    if (g_marqueeDirection == 1) {
        if (p >= MarqueeLimit()) g_marqueeDirection = -1;
    } else if (p <= m_nMin) {
        g_marqueeDirection = 1;
    }
    SetPos(static_cast<int64_t>(p) + g_marqueeDirection);
}

// Exposes the shared sweep direction; the reset makes the next sweep of any control start upward.
int CTextProgressCtrl::MarqueeDirection() { return g_marqueeDirection; }
void CTextProgressCtrl::ResetMarqueeDirection() { g_marqueeDirection = 1; }

// The style is worked out on each call from the host's orientation and the marquee flag; nothing
// is stored.
uint32_t CTextProgressCtrl::GetStyle() const {
    uint32_t style = 0;
    if (m_host && m_host->vertical()) style |= PBS_VERTICAL;
    if (m_bMarquee) style |= PBS_MARQUEE;
    return style;
}

// A detached control has no text and returns an empty string.
std::string CTextProgressCtrl::GetWindowText() const {
    return m_host ? m_host->window_text() : std::string();
}

// A detached control records its new state but does not repaint until it is attached again.
void CTextProgressCtrl::Repaint() {
    if (m_host) m_host->repaint();
}

}  // namespace tarnwick
