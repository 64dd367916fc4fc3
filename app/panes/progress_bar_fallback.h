// The progress bar's state while the text progress control is not part of
// the build: it keeps position, range, colours and the show-percent flag and
// paints a plain bar.
#pragma once

#include <algorithm>

#include "ui/view.h"

class CTextProgressCtrl final : public zelm::ui::PaintedControl {
public:
    using Colour = zelm::ui::Colour;
    void Attach(zelm::ui::ControlHost& host) { host_ = &host; }
    // The position is clamped into the current range and the old position is returned, as the text
    // control's SetPos does.
    int SetPos(int pos) {
        int old = pos_;
        pos_ = std::clamp(pos, lower_, upper_);
        Repaint();
        return old;
    }
    int GetPos() const { return pos_; }
    // Changing the range neither moves pos_ into it nor repaints; the next setter call does.
    void SetRange32(int lower, int upper) {
        lower_ = lower;
        upper_ = upper;
    }
    Colour SetBarColor(Colour c) { return Swap(bar_, c); }
    Colour SetBkColor(Colour c) { return Swap(bk_, c); }
    Colour SetTextColor(Colour c) { return Swap(text_, c); }
    Colour SetTextBkColor(Colour c) { return Swap(textBk_, c); }
    // Stored only: paint draws no text, so this flag and the two text colours change nothing on
    // screen.
    int SetShowPercent(int show) {
        int old = showPercent_;
        showPercent_ = show;
        Repaint();
        return old;
    }

    void paint(zelm::ui::Canvas& target) override {
        // An empty or inverted range paints nothing, which also keeps the division below from
        // dividing by zero.
        if (!host_ || lower_ >= upper_) return;
        zelm::ui::Rect r = host_->client_rect();
        // Width 200, range 0..100, pos 25 gives 200*25/100 = 50 filled pixels; the 64-bit product
        // keeps width times offset from overflowing int.
        int filled = static_cast<int>(int64_t(r.width()) * (pos_ - lower_) / (upper_ - lower_));
        target.fill_rect(r, bk_);
        target.fill_rect({r.left, r.top, r.left + filled, r.bottom}, bar_);
    }
    void on_timer(int) override {}

private:
    // Returns the previous colour, matching the text control's setters.
    Colour Swap(Colour& member, Colour c) {
        Colour old = member;
        member = c;
        Repaint();
        return old;
    }
    void Repaint() {
        if (host_) host_->repaint();
    }
    zelm::ui::ControlHost* host_ = nullptr;
    int pos_ = 0, lower_ = 0, upper_ = 100;
    Colour bar_ = 0xFF000000, bk_ = 0xFF000000, text_ = 0xFF000000, textBk_ = 0xFF000000;
    int showPercent_ = 1;
};
