// CTextProgressCtrl painting: edge, bar and background parts, and the text
// drawn once per part, clipped to it, in the part's colour.
#include "progress/text_progress_ctrl.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tarnwick {

using zelm::ui::Canvas;
using zelm::ui::Rect;
using zelm::ui::SysColour;

namespace {

// A stretch [from, to) along the bar, counted from its start edge (the left
// edge, or the bottom edge for a vertical bar).
struct Stretch {
    int64_t from = 0;
    int64_t to = 0;
};

// The stretch within [0, length), or an empty one.
Stretch Within(Stretch s, int64_t length) {
    s.from = std::clamp<int64_t>(s.from, 0, length);
    s.to = std::clamp<int64_t>(s.to, 0, length);
    return s;
}

Rect ToRect(const Rect& inner, Stretch s, bool vertical) {
    if (vertical)
        return {inner.left, static_cast<int>(inner.bottom - s.to), inner.right,
                static_cast<int>(inner.bottom - s.from)};
    return {static_cast<int>(inner.left + s.from), inner.top, static_cast<int>(inner.left + s.to),
            inner.bottom};
}

}  // namespace

void CTextProgressCtrl::CreateTextFont() {
    if (!m_host) return;
    zelm::ui::Font font = m_host->window_font();
    font.escapement = 900;
    m_font = font;  // replaces an earlier one
    m_bFontCreated = true;
}

void CTextProgressCtrl::OnPaint(Canvas& target) {
    if (!m_host || m_nMin >= m_nMax) return;  // nothing to draw; the paint is complete
    const bool vertical = (GetStyle() & PBS_VERTICAL) != 0;
    if (vertical && !m_bFontCreated) CreateTextFont();

    CMemmDC memDC(target);
    Canvas& dc = memDC.dc();
    const uint32_t barColour = static_cast<uint32_t>(OnGetBarColor(0, 0));
    const uint32_t bgColour = static_cast<uint32_t>(OnGetBkColor(0, 0));
    const uint32_t textColour = static_cast<uint32_t>(OnGetTextColor(0, 0));
    const uint32_t textBkColour = static_cast<uint32_t>(OnGetTextBkColor(0, 0));
    dc.select_font(m_font ? *m_font : m_host->window_font());

    // Sunken flat edge, the rectangle adjusted inward.
    Rect inner = m_host->client_rect();
    dc.frame_rect(inner, zelm::ui::sys_colour(SysColour::kButtonShadow));
    inner = {inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1};
    dc.frame_rect(inner, zelm::ui::sys_colour(SysColour::kButtonFace));
    inner = {inner.left + 1, inner.top + 1, inner.right - 1, inner.bottom - 1};
    if (inner.empty()) return;

    // 64-bit differences: a range of the whole int span must not overflow.
    const double f = static_cast<double>(static_cast<int64_t>(m_nPos) - m_nMin) /
                     static_cast<double>(static_cast<int64_t>(m_nMax) - m_nMin);
    const int64_t length = vertical ? inner.height() : inner.width();
    const auto end = static_cast<int64_t>(static_cast<double>(length) * f);

    std::vector<Stretch> background;
    Stretch bar;
    if (m_bMarquee) {
        const int64_t segment = (length * m_nMarqueeSegment + 50) / 100;
        bar = Within({end - segment, end}, length);
        background.push_back(Within({0, end - segment}, length));
        background.push_back(Within({end, length}, length));
    } else {
        bar = Within({0, end}, length);
        background.push_back(Within({end, length}, length));
    }
    std::erase_if(background, [](const Stretch& s) { return s.to <= s.from; });
    const bool hasBar = bar.to > bar.from;

    if (hasBar) dc.fill_rect(ToRect(inner, bar, vertical), barColour);
    for (const Stretch& s : background) dc.fill_rect(ToRect(inner, s, vertical), bgColour);

    std::string text;
    if (m_bShowPercent) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%d%%", static_cast<int>(f * 100.0 + 0.5));
        text = buf;
    } else {
        text = GetWindowText();
    }
    if (text.empty()) return;

    const zelm::ui::Size size = dc.text_extent(text);
    int x, y;
    if (vertical) {
        if (m_nAlign == 0)
            y = inner.bottom - 3;
        else if (m_nAlign == 2)
            y = inner.top + 2 + size.cx;
        else
            y = inner.top + (inner.height() + size.cx) / 2;
        x = inner.left + (inner.width() - size.cy) / 2;
    } else {
        if (m_nAlign == 0)
            x = inner.left + 2;
        else if (m_nAlign == 2)
            x = inner.right - size.cx - 3;
        else
            x = inner.left + (inner.width() - size.cx) / 2;
        y = inner.top + (inner.height() - size.cy) / 2;
    }
    for (const Stretch& s : background) dc.draw_text(x, y, text, textColour, ToRect(inner, s, vertical));
    if (hasBar) dc.draw_text(x, y, text, textBkColour, ToRect(inner, bar, vertical));
}

}  // namespace tarnwick
