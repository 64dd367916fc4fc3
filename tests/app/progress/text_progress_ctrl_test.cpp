// CTextProgressCtrl and CMemmDC on a recording canvas: range and position
// arithmetic (large ranges included), the "default" colour sentinel, the
// marquee, and what the paint draws where.
#include "progress/text_progress_ctrl.h"

#include "recording_canvas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>

using namespace tarnwick;

using namespace progress_msg;
using ::testing::ElementsAre;
using zelm::test::RecordingCanvas;
using zelm::test::RecordingHost;

namespace {

// Drives CTextProgressCtrl through its message interface on a RecordingHost. It checks the state
// the control keeps and the operations its paint leaves on a RecordingCanvas, and tests CMemmDC,
// the buffer the paint draws through, at the end. A paint goes to an offscreen canvas in order:
// the background fill, the font, two edge frames, then the bar fills and texts, and finally the
// copy back. Drawn keeps only the lines after the second frame.
class ProgressTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The marquee direction is reset by a static call, so it is shared beyond one control.
        // Resetting it before each test stops a sweep turned in one test from turning the next.
        CTextProgressCtrl::ResetMarqueeDirection();
        bar.Attach(host);
    }
    std::vector<std::string> Paint() {
        RecordingCanvas canvas(host.client);
        bar.paint(canvas);
        return canvas.ops();
    }
    // The fills and texts of the paint after its edge frames.
    std::vector<std::string> Drawn() {
        std::vector<std::string> out;
        int frames = 0;
        // Frames are counted on the offscreen lines, which start with two spaces, and substr(2)
        // drops that prefix.
        for (auto& op : Paint()) {
            if (op.rfind("  frame", 0) == 0)
                ++frames;
            else if (frames == 2 && (op.rfind("  fill", 0) == 0 || op.rfind("  text", 0) == 0))
                out.push_back(op.substr(2));
        }
        return out;
    }
    RecordingHost host;
    CTextProgressCtrl bar;
};

// The range is 0..100 at position 0. "0%" is 14 by 13, so in the inner 196 by 16 area it lands at
// x = 2 + (196 - 14) / 2 = 93 and y = 2 + (16 - 13) / 2 = 3.
TEST_F(ProgressTest, NewControlShowsZeroPercentCentredOverAnEmptyBarInSystemColours) {
    EXPECT_THAT(Paint(), ElementsAre("offscreen 0,0,200,20", "  fill 0,0,200,20 #123456", "  font 0",
                                     "  frame 0,0,200,20 #A0A0A0", "  frame 1,1,199,19 #F0F0F0",
                                     "  fill 2,2,198,18 #F0F0F0", "  text 93,3 0% #000000 clip 2,2,198,18",
                                     "copy 0,0,200,20"));
}

// Position 50 ends the bar at 2 + 196 * 50 / 100 = 100, and "50%", 21 wide, starts at 2 + 175 / 2
// = 89. The text is drawn twice under clips: in the text colour over the empty part and in the
// text background colour over the bar.
TEST_F(ProgressTest, TextOverTheBarTakesTheTextOverBarColour) {
    bar.SendMessage(PBM_SETBARCOLOR, 0, 0x00FF00);
    bar.SendMessage(CCM_SETBKCOLOR, 0, 0xD2D2D2);
    bar.SendMessage(PBM_SETTEXTCOLOR, 0, 0x000001);
    bar.SendMessage(PBM_SETTEXTBKCOLOR, 0, 0xFFFFFF);
    bar.SendMessage(PBM_SETPOS, 50);
    EXPECT_THAT(Drawn(), ElementsAre("fill 2,2,100,18 #00FF00", "fill 100,2,198,18 #D2D2D2",
                                     "text 89,3 50% #000001 clip 100,2,198,18",
                                     "text 89,3 50% #FFFFFF clip 2,2,100,18"));
}

// SETPOS and DELTAPOS clamp to the range, while STEPIT wraps by its overshoot. 95 + 10 = 105 is 5
// past 100 and gives 0 + 5 = 5, and 5 - 10 = -5 gives 100 - 5 = 95. In marquee mode the upper
// limit becomes upper * 120 / 100, so 100 gives 120. For 20,000,000 it gives 24,000,000, whose
// intermediate product of 2.4 billion does not fit in an int.
TEST_F(ProgressTest, PositionArithmeticTable) {
    struct Case {
        const char* name;
        int lower, upper;
        bool marquee;
        int start;
        UINT msg;
        WPARAM arg;
        int step;
        int expected;
    };
    const Case cases[] = {
        {"above upper", 0, 100, false, 0, PBM_SETPOS, 150, 10, 100},
        {"marquee runs past by the segment", 0, 100, true, 0, PBM_SETPOS, 150, 10, 120},
        {"below lower", 10, 100, false, 50, PBM_SETPOS, static_cast<WPARAM>(-5), 10, 10},
        {"step wraps past upper", 0, 100, false, 95, PBM_STEPIT, 0, 10, 5},
        {"step wraps below lower", 0, 100, false, 5, PBM_STEPIT, 0, -10, 95},
        {"step within", 0, 100, false, 40, PBM_STEPIT, 0, 10, 50},
        {"delta clamps", 0, 100, false, 80, PBM_DELTAPOS, 30, 10, 100},
        {"negative delta", 0, 100, false, 80, PBM_DELTAPOS, static_cast<WPARAM>(-30), 10, 50},
        // Ranges above about 17.9 M: (segment + 100) * upper needs 64 bits.
        {"marquee limit of a large range", 0, 20'000'000, true, 0, PBM_SETPOS, 30'000'000, 10, 24'000'000},
        {"marquee limit beyond int", -10, INT_MAX, true, 0, PBM_SETPOS, INT_MAX, 10, INT_MAX},
        // position + step must not wrap around int.
        {"step at the top of int", 0, INT_MAX, false, INT_MAX - 5, PBM_STEPIT, 0, 10, 5},
        {"delta at the top of int", 0, INT_MAX, false, INT_MAX - 1, PBM_DELTAPOS, 10, 10, INT_MAX},
        {"step at the bottom of int", INT_MIN, 0, false, INT_MIN + 5, PBM_STEPIT, 0, -10, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTextProgressCtrl p;
        RecordingHost h;
        // p is declared before h, so h is destroyed first at the end of each pass. The Detach
        // below leaves p without a host by then.
        p.Attach(h);
        p.SetRange32(c.lower, c.upper);
        if (c.marquee) p.SendMessage(PBM_SETMARQUEE, 1, 30);
        p.SetPos(c.start);
        p.SetStep(c.step);
        const int before = p.GetPos();
        const LRESULT old = p.SendMessage(c.msg, c.arg, 0);
        EXPECT_EQ(p.GetPos(), c.expected);
        EXPECT_EQ(old, before) << "returns the old position";
        p.Detach();
    }
}

// PBM_SETRANGE returns the old lower bound in the low word and the old upper bound in the high
// word: 5 and 200 give 0x00C80005. Its own argument 0x00640000 sets the range to 0..100.
TEST_F(ProgressTest, RangeMessagesReturnTheOldBoundsPacked) {
    bar.SetRange32(5, 200);
    EXPECT_EQ(bar.SendMessage(PBM_SETRANGE, 0, 0x00640000), 0x00C80005);
    int lower = -1, upper = -1;
    bar.GetRange(lower, upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 100);

    // Bounds beyond 16 bits are packed by their low words; PBM_SETRANGE
    // takes unsigned words.
    bar.SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(-1), 70000);
    // The old bounds -1 and 70000 pack as their low words, 0xFFFF and 70000 - 65536 = 0x1170. The
    // new words are read unsigned, so 0xFFFF becomes 65535 rather than -1. PBM_GETRANGE returns
    // the lower bound when its first argument is nonzero and the upper bound otherwise.
    EXPECT_EQ(bar.SendMessage(PBM_SETRANGE, 0, static_cast<LPARAM>(0xFFFF0010u)), 0x1170FFFF);
    PBRANGE range{0, 0};
    EXPECT_EQ(bar.SendMessage(PBM_GETRANGE, 1, reinterpret_cast<LPARAM>(&range)), 16);
    EXPECT_EQ(bar.SendMessage(PBM_GETRANGE, 0, 0), 65535);
    EXPECT_EQ(range.iLow, 16);
    EXPECT_EQ(range.iHigh, 65535);
    EXPECT_EQ(host.repaints, 0) << "range changes do not repaint";
}

// CLR_DEFAULT is stored as given. Each getter resolves it to the system colour, while the setter
// returns the old raw value, CLR_DEFAULT itself. Every set repaints, so each case adds two
// repaints.
TEST_F(ProgressTest, ColourSentinelResolvesToTheSystemColour) {
    struct Case {
        UINT set, get;
        uint32_t system;
    };
    const Case cases[] = {{PBM_SETBARCOLOR, PBM_GETBARCOLOR_EX, 0xD77800},
                          {CCM_SETBKCOLOR, PBM_GETBKCOLOR_EX, 0xF0F0F0},
                          {PBM_SETTEXTCOLOR, PBM_GETTEXTCOLOR, 0x000000},
                          {PBM_SETTEXTBKCOLOR, PBM_GETTEXTBKCOLOR, 0xFFFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        const int repaints = host.repaints;
        EXPECT_EQ(bar.SendMessage(c.get), static_cast<LRESULT>(c.system));
        EXPECT_EQ(bar.SendMessage(c.set, 0, 0x0000FF), static_cast<LRESULT>(CLR_DEFAULT)) << "old raw value";
        EXPECT_EQ(bar.SendMessage(c.get), 0x0000FF);
        EXPECT_EQ(bar.SendMessage(c.set, 0, static_cast<LPARAM>(CLR_DEFAULT)), 0x0000FF);
        EXPECT_EQ(bar.SendMessage(c.get), static_cast<LRESULT>(c.system));
        EXPECT_EQ(host.repaints, repaints + 2);
    }
}

TEST_F(ProgressTest, SettersRepaintAndReturnTheirOldValues) {
    // SETSTEP returns the old step, 10 by default, and does not repaint. The show-percent flag and
    // the alignment both start at 1.
    EXPECT_EQ(bar.SendMessage(PBM_SETSTEP, 3), 10);
    EXPECT_EQ(host.repaints, 0);
    EXPECT_EQ(bar.SendMessage(PBM_SETSHOWPERCENT, 0), 1);
    EXPECT_EQ(bar.SendMessage(PBM_ALIGNTEXT, 2), 1);
    EXPECT_EQ(bar.SendMessage(PBM_SETMARQUEEOPTIONS, 30), 30);
    EXPECT_EQ(bar.SendMessage(PBM_SETPOS, 7), 0);
    EXPECT_EQ(bar.SendMessage(PBM_GETPOS), 7);
    EXPECT_EQ(bar.SendMessage(WM_ERASEBKGND), 1);
    EXPECT_EQ(host.repaints, 4);
}

// Horizontally, align 0 starts 2 pixels in, at 4, and align 2 ends at 195. Align 1, or an unknown
// value such as 7, centres at 2 + (196 - 49) / 2 = 75. Vertical text uses escapement 900, and
// align 0 places it at the bottom, y 195. Align 2 places it at 53, and centring gives 2 + (196 +
// 49) / 2 = 124.
TEST_F(ProgressTest, AlignmentPlacesTheText) {
    struct Case {
        bool vertical;
        int align;
        int x, y;
    };
    // "Success" is 49 x 13 on the recording canvas; the inner rectangle is
    // 2..198 x 2..18 (horizontal) or 2..18 x 2..198 (vertical).
    const Case cases[] = {{false, 0, 4, 3},  {false, 2, 146, 3}, {false, 1, 75, 3}, {false, 7, 75, 3},
                          {true, 0, 3, 195}, {true, 2, 3, 53},   {true, 1, 3, 124}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "vertical " << c.vertical << " align " << c.align);
        RecordingHost h;
        h.is_vertical = c.vertical;
        h.client = c.vertical ? zelm::ui::Rect{0, 0, 20, 200} : zelm::ui::Rect{0, 0, 200, 20};
        h.text = "Success";
        CTextProgressCtrl p;
        p.Attach(h);
        p.SendMessage(PBM_SETSHOWPERCENT, 0);
        p.SendMessage(PBM_ALIGNTEXT, static_cast<WPARAM>(c.align));
        RecordingCanvas canvas(h.client);
        p.paint(canvas);
        const std::string where = "text " + std::to_string(c.x) + "," + std::to_string(c.y) + " Success";
        int found = 0;
        for (auto& op : canvas.ops()) {
            if (op.find("  text") == 0) {
                EXPECT_EQ(op.substr(2, where.size()), where);
                ++found;
            }
            if (op.find("  font") == 0) {
                EXPECT_EQ(op, c.vertical ? "  font 900" : "  font 0");
            }
        }
        EXPECT_EQ(found, 1);
        p.Detach();
    }
}

TEST_F(ProgressTest, VerticalBarGrowsFromTheBottom) {
    host.is_vertical = true;
    host.client = {0, 0, 20, 200};
    bar.SetPos(25);
    auto drawn = Drawn();
    ASSERT_GE(drawn.size(), 2u);
    // The default bar colour is #D77800, and the empty part above it takes the default background.
    EXPECT_EQ(drawn[0], "fill 2,149,18,198 #D77800");  // 196 * 0.25 = 49 from the bottom
    EXPECT_EQ(drawn[1], "fill 2,2,18,149 #F0F0F0");
}

TEST_F(ProgressTest, MarqueeSweepsToTheLimitAndBack) {
    bar.SetRange32(0, 10);  // limit (20 + 100) * 10 / 100 = 12
    EXPECT_EQ(bar.SendMessage(PBM_SETMARQUEE, 1, 30), 1);
    EXPECT_EQ(host.timers[kMarqueeTimerId], 30u);
    EXPECT_TRUE(bar.GetStyle() & CTextProgressCtrl::PBS_MARQUEE);
    std::vector<int> positions;
    // Over 26 ticks the position rises by one per tick to the limit 12, falls back to 0 at the
    // 24th tick, and then rises again.
    for (int i = 0; i < 26; ++i) {
        bar.on_timer(kMarqueeTimerId);
        positions.push_back(bar.GetPos());
    }
    EXPECT_EQ(std::vector<int>(positions.begin(), positions.begin() + 13),
              (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 11}));
    EXPECT_EQ(positions[22], 1);
    EXPECT_EQ(positions[23], 0);
    EXPECT_EQ(positions[24], 1);
    bar.on_timer(2);  // another timer: nothing
    EXPECT_EQ(bar.GetPos(), positions.back());

    // Turning the marquee off answers 0 and kills its timer. The plain upper bound returns, so 150
    // clamps to 10.
    EXPECT_EQ(bar.SendMessage(PBM_SETMARQUEE, 0), 0);
    EXPECT_TRUE(host.timers.empty());
    bar.SetPos(150);
    EXPECT_EQ(bar.GetPos(), 10);
}

TEST_F(ProgressTest, MarqueePaintsOnlyItsSegmentAndTheWindowText) {
    host.text = "";
    bar.SendMessage(PBM_SETMARQUEE, 1, 30);
    bar.SetPos(60);  // end 117 of 196, segment (196 * 20 + 50) / 100 = 39
    EXPECT_THAT(Drawn(), ElementsAre("fill 80,2,119,18 #D77800", "fill 2,2,80,18 #F0F0F0",
                                     "fill 119,2,198,18 #F0F0F0"));
    // 196 * 110 / 100 = 215, so the segment ends at 217 and starts at 217 - 39 = 178. The part
    // past 198 is cut off, and no empty part follows it.
    bar.SetPos(110);  // the segment runs out at the end: nothing after it
    EXPECT_THAT(Drawn(), ElementsAre("fill 178,2,198,18 #D77800", "fill 2,2,178,18 #F0F0F0"));
    // An empty window text draws no text at all. A non-empty one is drawn once per part, in that
    // part's colour.
    host.text = "Running";
    auto drawn = Drawn();
    EXPECT_EQ(drawn.size(), 4u) << "one text draw per part";
    EXPECT_THAT(drawn[2], ::testing::HasSubstr("Running #000000 clip 2,2,178,18"));
    EXPECT_THAT(drawn[3], ::testing::HasSubstr("Running #FFFFFF clip 178,2,198,18"));
}

// From INT_MIN to INT_MAX the span is 2^32 - 1, more than an int holds. Position 0 still ends the
// bar at the middle, 100, and reads 50%.
TEST_F(ProgressTest, WholeIntRangePaintsWithoutOverflow) {
    bar.SetRange32(INT_MIN, INT_MAX);
    bar.SetPos(0);
    auto drawn = Drawn();
    ASSERT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn[0], "fill 2,2,100,18 #D77800");
    EXPECT_THAT(drawn[2], ::testing::HasSubstr(" 50% "));
}

// When lower is equal to or above upper, nothing is painted, not even the offscreen buffer.
TEST_F(ProgressTest, EmptyRangePaintsNothing) {
    for (auto [lo, hi] : {std::pair{5, 5}, std::pair{10, 0}}) {
        bar.SetRange32(lo, hi);
        EXPECT_TRUE(Paint().empty());
    }
}

// With no host attached, messages still change state and SETMARQUEE answers 1, but paint leaves
// the canvas untouched.
TEST_F(ProgressTest, DetachedControlKeepsStateAndPaintsNothing) {
    CTextProgressCtrl p;
    EXPECT_EQ(p.SendMessage(PBM_SETPOS, 40), 0);
    EXPECT_EQ(p.SendMessage(PBM_SETMARQUEE, 1, 10), 1);
    RecordingCanvas canvas({0, 0, 200, 20});
    p.paint(canvas);
    EXPECT_TRUE(canvas.ops().empty());
    EXPECT_EQ(p.GetPos(), 40);
}

// CMemmDC fills its offscreen canvas with the window background first. It copies the buffer onto
// the target when it goes out of scope.
TEST(MemDcTest, OffscreenBufferIsFilledAndCopiedBack) {
    RecordingCanvas target({0, 0, 50, 10});
    {
        CMemmDC mem(target);
        EXPECT_TRUE(mem.offscreen());
        mem->fill_rect({1, 1, 2, 2}, 0x111111);
    }
    EXPECT_THAT(target.ops(), ElementsAre("offscreen 0,0,50,10", "  fill 0,0,50,10 #123456",
                                          "  fill 1,1,2,2 #111111", "copy 0,0,50,10"));
}

// Variant 0 is printing and variant 1 has no offscreen buffer. Both draw on the target itself,
// which still gets the background fill but no copy.
TEST(MemDcTest, PrintingOrBufferlessTargetsAreDrawnDirectly) {
    for (int variant = 0; variant < 2; ++variant) {
        RecordingCanvas target({0, 0, 50, 10});
        target.printing = variant == 0;
        target.can_offscreen = variant != 1;
        {
            CMemmDC mem(target);
            EXPECT_FALSE(mem.offscreen());
            EXPECT_EQ(&mem.dc(), &target);
        }
        EXPECT_THAT(target.ops(), ElementsAre("fill 0,0,50,10 #123456"));
    }
}

}  // namespace
