// A canvas that records what is drawn on it, and a control host that counts
// repaints and keeps timers, for tests of painted controls.
#pragma once

#include "ui/view.h"

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zelm::test {

// Test doubles for painted controls. RecordingCanvas turns every drawing call into one text line
// in a log, and RecordingHost stands in for the window a control is attached to, counting repaints
// and keeping timers. A canvas made by create_offscreen writes into the same log with a two-space
// prefix. One vector then shows the buffered drawing nested between the "offscreen" and "copy"
// lines. RectText and ColourText fix the formats the tests compare: left,top,right,bottom, and "#"
// with six upper-case hex digits.
inline std::string RectText(const ui::Rect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
}

inline std::string ColourText(ui::Colour c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "#%06X", static_cast<unsigned>(c));
    return buf;
}

// Text is 7 pixels per character wide and 13 high, in any font.
class RecordingCanvas : public ui::Canvas {
public:
    // With no log given, the canvas writes into its own vector. An offscreen child gets the
    // parent's log pointer, so it must not outlive whoever owns that vector.
    explicit RecordingCanvas(ui::Rect area, std::vector<std::string>* log = nullptr, std::string prefix = "")
        : area_(area), log_(log ? log : &own_), prefix_(std::move(prefix)) {}

    std::vector<std::string>& ops() { return *log_; }
    // printing and can_offscreen steer is_printing and create_offscreen. background is what
    // window_background returns, and it appears in the fill lines as #123456.
    bool printing = false;
    bool can_offscreen = true;
    ui::Colour background = 0x123456;

    ui::Rect clip_box() const override { return area_; }
    void fill_rect(const ui::Rect& r, ui::Colour c) override {
        add("fill " + RectText(r) + " " + ColourText(c));
    }
    void frame_rect(const ui::Rect& r, ui::Colour c) override {
        add("frame " + RectText(r) + " " + ColourText(c));
    }
    void select_font(const ui::Font& f) override { add("font " + std::to_string(f.escapement)); }
    // The width counts bytes, so a two-byte character counts as 14 pixels.
    ui::Size text_extent(std::string_view text) override { return {static_cast<int>(text.size()) * 7, 13}; }
    void draw_text(int x, int y, std::string_view text, ui::Colour c, const ui::Rect& clip) override {
        add("text " + std::to_string(x) + "," + std::to_string(y) + " " + std::string(text) + " " +
            ColourText(c) + " clip " + RectText(clip));
    }
    bool is_printing() const override { return printing; }
    // When can_offscreen is false, it returns nullptr and logs nothing.
    std::unique_ptr<ui::Canvas> create_offscreen(const ui::Rect& r) override {
        if (!can_offscreen) return nullptr;
        add("offscreen " + RectText(r));
        return std::make_unique<RecordingCanvas>(r, log_, "  ");
    }
    void copy_from(ui::Canvas&, const ui::Rect& r) override { add("copy " + RectText(r)); }
    ui::Colour window_background() const override { return background; }

private:
    void add(std::string op) { log_->push_back(prefix_ + std::move(op)); }
    ui::Rect area_;
    std::vector<std::string> own_;
    std::vector<std::string>* log_;
    std::string prefix_;
};

class RecordingHost : public ui::ControlHost {
public:
    ui::Rect client{0, 0, 200, 20};
    std::string text;
    bool is_vertical = false;
    int repaints = 0;
    std::map<int, uint32_t> timers;

    void repaint() override { ++repaints; }
    void set_timer(int id, uint32_t ms) override { timers[id] = ms; }
    // Reports whether a timer with that id was set. set_timer on an existing id only replaces its
    // interval.
    bool kill_timer(int id) override { return timers.erase(id) > 0; }
    std::string window_text() const override { return text; }
    ui::Rect client_rect() const override { return client; }
    ui::Font window_font() const override { return {"Sans", 9, false, 0}; }
    bool vertical() const override { return is_vertical; }
};

}  // namespace zelm::test
