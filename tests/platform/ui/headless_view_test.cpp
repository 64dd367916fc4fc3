// The headless view: its event loop, posted calls, timers on the injectable
// clock, injected answers and the call log that dialog tests read.
#include "scripted_dialog.h"
#include "system/system.h"
#include "ui/view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using namespace zelm::ui;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using zelm::test::ScriptedDialog;

namespace {

// Keeps only the dialog-event lines of the view's call log, those that start with "on_". Tests can
// then check the order of events without the control calls logged between them. rfind with
// position 0 tests for the prefix only.
std::vector<std::string> events_of(const HeadlessView& view) {
    std::vector<std::string> out;
    for (auto& line : view.calls())
        if (line.rfind("on_", 0) == 0) out.push_back(line);
    return out;
}

// Members are built in declaration order and destroyed in reverse. So the manual clock is
// installed as the process clock before the view exists and stays in place until after the view is
// destroyed. Each test fills the ScriptedDialog's handlers before calling run_modal.
class HeadlessViewTest : public ::testing::Test {
protected:
    std::shared_ptr<zelm::sys::ManualClock> clock = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped{clock};
    HeadlessView view;
    ScriptedDialog dialog;
};

// Ending from on_init makes the first code, 77, the result. Neither the posted call nor timer 5
// ever runs, the window is never shown, and on_init is the only event logged.
TEST_F(HeadlessViewTest, EndingInsideInitNeverShowsTheWindowNorRunsTheLoop) {
    bool posted_ran = false;
    dialog.init = [&] {
        view.post([&] { posted_ran = true; });
        view.set_timer(5, 0);
        view.end_dialog(77);
        view.end_dialog(3);  // only the first code counts
    };
    EXPECT_EQ(view.run_modal(dialog), 77);
    EXPECT_FALSE(posted_ran);
    EXPECT_FALSE(view.window_visible());
    EXPECT_THAT(events_of(view), ElementsAre("on_init"));
}

TEST_F(HeadlessViewTest, WindowShowsUnlessTheDialogClearsTheShowFlag) {
    // Each case uses its own view and dialog, so the first run's state cannot carry into the
    // second. The idle callback runs after the show step, so it sees the visibility the dialog
    // chose. After the run the window is hidden in both cases.
    for (bool hidden : {false, true}) {
        HeadlessView v;
        ScriptedDialog d;
        d.keep_hidden = hidden;
        bool seen_visible = false;
        v.when_idle([&] {
            seen_visible = v.window_visible();
            v.end_dialog(0);
        });
        v.run_modal(d);
        EXPECT_EQ(seen_visible, !hidden);
        EXPECT_FALSE(v.window_visible());
    }
}

TEST_F(HeadlessViewTest, PostsFromOtherThreadsRunInOrderOnTheUiThread) {
    std::vector<int> order;
    std::atomic<int> off_ui{0};
    std::thread worker;
    dialog.init = [&] {
        // The worker is started from inside on_init, so its 100 posts arrive while the loop is
        // already running. It is joined only after run_modal, because the post for i == 99 is what
        // ends the dialog.
        worker = std::thread([&] {
            for (int i = 0; i < 100; ++i)
                view.post([&, i] {
                    if (!view.is_ui_thread()) ++off_ui;
                    order.push_back(i);
                    if (i == 99) view.end_dialog(5);
                });
        });
    };
    EXPECT_EQ(view.run_modal(dialog), 5);
    worker.join();
    ASSERT_EQ(order.size(), 100u);
    // Posts keep their FIFO order across threads, and each one runs on the UI thread. The view
    // calls made inside them therefore add nothing to off_thread_calls.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_EQ(off_ui.load(), 0);
    EXPECT_EQ(view.off_thread_calls(), 0);
}

// post only queues, even on the UI thread. The call queued in on_init has run by the end of the
// run. A post queued after end_dialog inside the run is discarded, and so is a post made once
// run_modal has returned.
TEST_F(HeadlessViewTest, PostNeverRunsInlineAndLateCallsAreDiscarded) {
    bool inline_ran = false, late_ran = false;
    dialog.init = [&] {
        view.post([&] { inline_ran = true; });
        EXPECT_FALSE(inline_ran);
    };
    view.when_idle([&] {
        view.post([&] { late_ran = true; });  // queued behind end_dialog
        view.end_dialog(1);
    });
    view.run_modal(dialog);
    EXPECT_TRUE(inline_ran);
    EXPECT_FALSE(late_ran);
    view.post([&] { late_ran = true; });  // after the run: dropped
    EXPECT_FALSE(late_ran);
}

// Both timers run on the manual clock. Setting 7201 a second time replaces the 200 ms period with
// 300. Timer 9 fires at 50, 100, ... 300 ms, and 7201 fires once at 300 ms, which makes seven
// fires in all; the seventh kills 9 and ends the run.
TEST_F(HeadlessViewTest, TimersFireOnTheClockRestartAndStop) {
    std::vector<std::pair<int, uint64_t>> fired;
    uint64_t start = 0;
    dialog.init = [&] {
        start = zelm::sys::now_ms();
        view.set_timer(7201, 200);
        view.set_timer(9, 50);
        view.set_timer(7201, 300);  // restarts with the new period
    };
    dialog.timer = [&](int id) {
        fired.emplace_back(id, zelm::sys::now_ms() - start);
        if (id == 7201) {
            // kill_timer answers true the first time and false once the timer is gone. Killing
            // 7201 from inside its own callback prevents any second fire.
            EXPECT_TRUE(view.kill_timer(7201));
            EXPECT_FALSE(view.kill_timer(7201));
        }
        if (fired.size() == 7) {
            view.kill_timer(9);
            view.end_dialog(0);
        }
    };
    view.run_modal(dialog);
    ASSERT_EQ(fired.size(), 7u);
    // Timer 9 ticks every 50 ms; 7201 fires once at 300 ms and never again.
    int count7201 = 0;
    for (auto& [id, at] : fired) {
        if (id == 7201) {
            ++count7201;
            EXPECT_GE(at, 300u);
            // The upper bound gives 20 ms of slack for the manual clock's step past the 300 ms due
            // time.
            EXPECT_LT(at, 320u);
        }
    }
    EXPECT_EQ(count7201, 1);
    EXPECT_EQ(fired.front().first, 9);
    EXPECT_GE(fired.front().second, 50u);
    // Both timers were killed, so nothing remains scheduled after the run.
    EXPECT_TRUE(view.running_timers().empty());
}

// With no answerer set, message_box returns the default button of its set (Ok, Yes or Retry) and
// choose_open_file returns nullopt. Once answerers are injected, they receive the request fields.
// The call log records "caption|text -> answer", where kNo is logged as 7, and records the chosen
// path.
TEST_F(HeadlessViewTest, MessageBoxesAndFileChooserAnswerWithoutBlocking) {
    struct Case {
        MessageButtons buttons;
        int expected_default;
    };
    for (auto c : {Case{MessageButtons::kOk, answer::kOk}, Case{MessageButtons::kYesNo, answer::kYes},
                   Case{MessageButtons::kRetryCancel, answer::kRetry}}) {
        EXPECT_EQ(view.message_box({"text", "Error", MessageIcon::kError, c.buttons, true}),
                  c.expected_default);
    }
    EXPECT_EQ(view.choose_open_file({"bin", "*.sfw;*.bin", "", "/tmp"}), std::nullopt);

    std::string seen_filter;
    view.set_message_box_answerer(
        [](const MessageBoxRequest& r) { return r.caption == "Q" ? answer::kNo : answer::kOk; });
    view.set_file_chooser([&](const FileOpenRequest& r) {
        seen_filter = r.filter;
        return std::optional<std::string>("/fw/new.sfw");
    });
    EXPECT_EQ(view.message_box({"Go on?", "Q", MessageIcon::kQuestion, MessageButtons::kYesNo, true}),
              answer::kNo);
    EXPECT_EQ(view.choose_open_file({"bin", "*.sfw", "Bin File(*.bin)|*.bin||", "/ws"}), "/fw/new.sfw");
    EXPECT_EQ(seen_filter, "Bin File(*.bin)|*.bin||");
    auto calls = view.calls();
    EXPECT_THAT(calls, ::testing::Contains("message_box Q|Go on? -> 7"));
    EXPECT_THAT(calls, ::testing::Contains("choose_open_file -> /fw/new.sfw"));
}

// dialog.key returns true to swallow a key. Keys pressed before run_modal are delivered after
// on_init and the show event, in press order. An Enter that passes becomes on_button kOk (1) and
// an Escape becomes on_button kCancel (2). The digit, logged as 54, passes and produces no button.
TEST_F(HeadlessViewTest, KeysReachTheFilterAndUnswallowedEnterEscBecomeCommands) {
    std::vector<int> buttons;
    bool busy = true;
    dialog.key = [&](int k) { return busy && (k == key::kEnter || k == key::kEscape); };
    dialog.button = [&](int id) {
        buttons.push_back(id);
        if (id == id::kCancel) view.end_dialog(id::kCancel);
    };
    // busy is still true here, so this Escape is swallowed and no on_button follows it in the log.
    view.press_key(key::kEscape);  // swallowed while busy
    view.press_key(key::kDigit0 + 6);
    view.when_idle([&] {
        busy = false;
        view.press_key(key::kEnter);
        view.press_key(key::kEscape);
    });
    EXPECT_EQ(view.run_modal(dialog), id::kCancel);
    EXPECT_THAT(buttons, ElementsAre(id::kOk, id::kCancel));
    EXPECT_THAT(events_of(view),
                ElementsAre("on_init", "on_window_pos_changing show=1", "on_key_down 27 -> swallowed",
                            "on_key_down 54 -> passed", "on_key_down 13 -> passed", "on_button 1",
                            "on_key_down 27 -> passed", "on_button 2"));
}

// Input queued before the run reaches the handlers in order after on_init. Clicking a new tab
// reports the change and then the click, while clicking the current tab reports only the click.
// The drop hands over all paths, and the handler reads the first. request_close reaches on_close,
// which ends the run with 4.
TEST_F(HeadlessViewTest, UserInputReachesTheMatchingHandlers) {
    std::vector<std::string> seen;
    dialog.init = [&] {
        view.tab_insert(id::kTab, 0, "Log");
        view.tab_insert(id::kTab, 1, "Detail");
        view.enable(id::kErase, false);
    };
    dialog.button = [&](int id) { seen.push_back("button " + std::to_string(id)); };
    dialog.menu = [&](int id) { seen.push_back("menu " + std::to_string(id)); };
    dialog.tab_changed = [&](int) { seen.push_back("tab " + std::to_string(view.tab_selection(id::kTab))); };
    dialog.tab_click = [&](int) { seen.push_back("click"); };
    dialog.drop = [&](const std::vector<std::string>& p) { seen.push_back("drop " + p.front()); };
    dialog.device = [&](const DeviceChange& c) { seen.push_back("device " + std::to_string(c.event)); };
    dialog.close = [&] {
        seen.push_back("close");
        view.end_dialog(4);
    };
    view.click(id::kScan);
    view.click(id::kErase);  // disabled: no event
    view.choose_menu(id::kMenuClearAfData);
    view.click_tab(id::kTab, 1);
    view.click_tab(id::kTab, 1);  // same tab: click only
    view.drop_files({"/a/fw.sfw", "/b"});
    view.inject_device_change({device_event::kArrival, device_event::kTypeInterface, "{X}", ""});
    view.request_close();
    EXPECT_EQ(view.run_modal(dialog), 4);
    EXPECT_THAT(seen, ElementsAre("button 1011", "menu 32779", "tab 1", "click", "click", "drop /a/fw.sfw",
                                  "device 32768", "close"));
}

// Works outside any run. Getters return what was set. Appends in the same colour merge into one
// run, so three appends give two runs. An out-of-range list_select leaves -1. Unknown id 4242
// reads back as "" and as a count of -1, yet every call, ignored ones included, is logged with
// colours as hex or "default".
TEST_F(HeadlessViewTest, ControlStateAndPanesKeepWhatWasSet) {
    view.set_text(id::kFileEdit, "sf.sfw");
    view.show(id::kHiddenList, false);
    view.enable(id::kHiddenList, false);
    view.set_text_colour(id::kFileVid, 0x0000FF);
    view.pane_append(id::kMainPane, "[10:00:00.000] ", std::nullopt);
    view.pane_append(id::kMainPane, "red\r\n", 0x0000FF);
    view.pane_append(id::kMainPane, "more red\r\n", 0x0000FF);
    view.list_add(id::kDeviceList, "#Cam .");
    view.list_select(id::kDeviceList, 3);  // out of range: no selection
    view.menu_check(id::kMenuClearSnData, true);
    view.menu_enable(id::kMenuUpdateManufacturer, false);
    view.set_text(4242, "nobody");  // unknown id: recorded, ignored

    EXPECT_EQ(view.text(id::kFileEdit), "sf.sfw");
    EXPECT_FALSE(view.visible(id::kHiddenList));
    EXPECT_FALSE(view.enabled(id::kHiddenList));
    EXPECT_TRUE(view.enabled(id::kScan));
    EXPECT_EQ(view.text_colour(id::kFileVid), 0x0000FFu);
    EXPECT_EQ(view.pane_text(id::kMainPane), "[10:00:00.000] red\r\nmore red\r\n");
    EXPECT_THAT(view.pane_runs(id::kMainPane),
                ElementsAre(HeadlessView::PaneRun{"[10:00:00.000] ", std::nullopt},
                            HeadlessView::PaneRun{"red\r\nmore red\r\n", 0x0000FF}));
    EXPECT_EQ(view.list_count(id::kDeviceList), 1);
    EXPECT_EQ(view.list_selection(id::kDeviceList), -1);
    EXPECT_TRUE(view.menu_checked(id::kMenuClearSnData));
    EXPECT_FALSE(view.menu_enabled(id::kMenuUpdateManufacturer));
    EXPECT_EQ(view.text(4242), "");
    EXPECT_EQ(view.list_count(4242), -1);
    view.pane_clear(id::kMainPane);
    EXPECT_EQ(view.pane_text(id::kMainPane), "");
    EXPECT_THAT(
        view.calls(),
        ElementsAre("set_text 1003 sf.sfw", "show 1047 0", "enable 1047 0", "text_colour 1040 0x0000FF",
                    "pane_append 1064 default [10:00:00.000] ", "pane_append 1064 0x0000FF red\r\n",
                    "pane_append 1064 0x0000FF more red\r\n", "list_add 1010 #Cam .", "list_select 1010 3",
                    "menu_check 32772 1", "menu_enable 32776 0", "set_text 4242 nobody", "pane_clear 1064"));
}

// Same prefix filter as events_of, for the lines the view logs each time it asks the dialog for a
// static's colour.
std::vector<std::string> colour_asks(const HeadlessView& view) {
    std::vector<std::string> out;
    for (auto& line : view.calls())
        if (line.rfind("ctl_colour ", 0) == 0) out.push_back(line);
    return out;
}

// Statics are painted in the dialog's colour: asked when their text changes
// and at every redraw while the window shows them; a colour set on the view
// stands where the dialog gives none.
TEST_F(HeadlessViewTest, StaticsArePaintedInTheColourTheDialogAnswers) {
    // file_vid is captured by reference, so setting it to nullopt during the run changes every
    // later answer for kFileVid.
    std::optional<Colour> file_vid = 0x0000FF;
    dialog.ctl_colour = [&](int id) -> std::optional<Colour> {
        if (id == id::kFileVid) return file_vid;
        if (id == id::kWriteProtect) return 0xFF2300;
        return std::nullopt;
    };
    std::vector<std::string> before_shown;
    dialog.init = [&] {
        view.set_text(id::kFileVid, "0x1234");  // the window is not shown yet: nothing painted
        before_shown = colour_asks(view);
    };
    view.when_idle([&] {
        view.clear_calls();
        view.set_text(id::kFileVid, "0x1235");
        view.set_text(id::kFileEdit, "sf.sfw");  // an edit, no static
        view.set_text(id::kFilePid, "0x5678");
        // Only the two statics whose text changed are asked; the edit is not. A nullopt answer is
        // logged as "default" and leaves the painted colour empty.
        EXPECT_THAT(colour_asks(view), ElementsAre("ctl_colour 1040 0x0000FF", "ctl_colour 1041 default"));
        EXPECT_EQ(view.painted_text_colour(id::kFileVid), 0x0000FFu);
        EXPECT_EQ(view.painted_text_colour(id::kFilePid), std::nullopt);

        file_vid = std::nullopt;
        view.set_text_colour(id::kFileVid, 0x00FF00);
        view.show(id::kFlashName, false);
        view.clear_calls();
        view.redraw();
        const auto asks = colour_asks(view);
        // kFlashName was hidden just before, so a redraw asks every static but that one, once
        // each. Its id never appears among the asks.
        EXPECT_EQ(asks.size(), std::size(id::kStaticControls) - 1) << "every shown static once";
        EXPECT_THAT(asks, ::testing::Contains("ctl_colour 1040 default"));
        EXPECT_THAT(asks, ::testing::Contains("ctl_colour 1067 0xFF2300"));
        EXPECT_THAT(asks, ::testing::Not(::testing::Contains(HasSubstr("ctl_colour 1061"))));
        // The dialog now gives no colour for kFileVid, so the green set on the view is what gets
        // painted.
        EXPECT_EQ(view.painted_text_colour(id::kFileVid), 0x00FF00u) << "the set colour stands";
        EXPECT_EQ(view.painted_text_colour(id::kWriteProtect), 0xFF2300u);

        view.show_window(false);
        view.clear_calls();
        view.redraw();
        // A hidden window paints nothing, so the same redraw then produces no asks at all.
        EXPECT_TRUE(colour_asks(view).empty()) << "a hidden window paints nothing";
        view.end_dialog(0);
    });
    view.run_modal(dialog);
    // The set_text made in on_init caused no ask, because the window had not been shown yet.
    EXPECT_TRUE(before_shown.empty());
}

// The window is minimised before the run and the dialog keeps it hidden. The two idle callbacks
// run in the order they were registered: the first activates (restore, show, focus) and then
// minimises again, and the second shows without restoring. Only one position event is logged, with
// show=0.
TEST_F(HeadlessViewTest, ActivationRestoresShowsAndFocusesTheWindow) {
    dialog.keep_hidden = true;
    view.minimise_window();
    view.when_idle([&] {
        EXPECT_TRUE(view.window_minimised());
        EXPECT_FALSE(view.window_visible());
        view.activate_window();
        EXPECT_FALSE(view.window_minimised());
        EXPECT_TRUE(view.window_visible());
        EXPECT_TRUE(view.window_active());
        view.minimise_window();
    });
    view.when_idle([&] {
        EXPECT_TRUE(view.window_minimised());
        EXPECT_FALSE(view.window_active());
        view.show_window(true);  // showing alone leaves it minimised
        EXPECT_TRUE(view.window_minimised());
        view.end_dialog(0);
    });
    view.run_modal(dialog);
    EXPECT_THAT(events_of(view), ElementsAre("on_init", "on_window_pos_changing show=0"));
}

TEST_F(HeadlessViewTest, MenuOperationsDoNothingWithoutAMenu) {
    view.set_has_menu(false);
    // With no menu, menu_check is ignored and the item reads back as unchecked.
    view.menu_check(id::kMenuClearSnData, true);
    EXPECT_FALSE(view.has_menu());
    EXPECT_FALSE(view.menu_checked(id::kMenuClearSnData));
}

// The first insert selects tab 0. Index 9 is clamped to the end, so "UART" lands at 1, and
// "Detail" inserted at 1 pushes it to 2. That gives Log, Detail, UART. An out-of-range select
// keeps 2, and clearing resets the selection to -1.
TEST_F(HeadlessViewTest, TabsKeepTheirSelectionAcrossInsertAndClear) {
    EXPECT_EQ(view.tab_selection(id::kTab), -1);
    view.tab_insert(id::kTab, 0, "Log");
    view.tab_insert(id::kTab, 9, "UART");  // clamped to the end
    view.tab_insert(id::kTab, 1, "Detail");
    EXPECT_EQ(view.tab_count(id::kTab), 3);
    EXPECT_EQ(view.tab_text(id::kTab, 1), "Detail");
    EXPECT_EQ(view.tab_text(id::kTab, 2), "UART");
    EXPECT_EQ(view.tab_selection(id::kTab), 0);
    view.tab_select(id::kTab, 2);
    view.tab_select(id::kTab, 7);  // out of range: unchanged
    EXPECT_EQ(view.tab_selection(id::kTab), 2);
    view.tab_clear(id::kTab);
    EXPECT_EQ(view.tab_count(id::kTab), 0);
    EXPECT_EQ(view.tab_selection(id::kTab), -1);
}

// A painted control that counts what the view routes to it.
struct CountingControl : PaintedControl {
    // Counts paints and records each timer id, then calls on_tick so a test can end the run from a
    // tick.
    int paints = 0;
    std::vector<int> ticks;
    std::function<void()> on_tick;
    void paint(Canvas&) override { ++paints; }
    void on_timer(int id) override {
        ticks.push_back(id);
        if (on_tick) on_tick();
    }
};

// set_text on the view reaches the host's window text, and host.repaint is counted per control.
// Timers set through the host go to the control's on_timer, never to the dialog. Unbinding kills a
// timer started after the run, so kill_timer then finds nothing.
TEST_F(HeadlessViewTest, PaintedControlGetsItsOwnTimersUntilUnbound) {
    CountingControl control;
    ControlHost& host = view.bind_painted_control(id::kProgress, control);
    view.set_text(id::kProgress, "Running");
    EXPECT_EQ(host.window_text(), "Running");
    host.repaint();
    EXPECT_EQ(view.repaint_count(id::kProgress), 1);
    dialog.init = [&] { host.set_timer(1, 20); };
    dialog.timer = [&](int) { ADD_FAILURE() << "a control's timer reached the dialog"; };
    control.on_tick = [&] {
        if (control.ticks.size() == 3) view.end_dialog(0);
    };
    view.run_modal(dialog);
    EXPECT_EQ(control.ticks, (std::vector<int>{1, 1, 1}));
    host.set_timer(1, 20);
    view.unbind_painted_control(id::kProgress);
    EXPECT_FALSE(host.kill_timer(1));  // unbinding killed it
}

// A call from another thread is counted, so tests can check that all view work stayed on the UI
// thread.
TEST_F(HeadlessViewTest, CallsOffTheUiThreadAreCounted) {
    std::thread other([&] { view.set_text(id::kFileEdit, "x"); });
    other.join();
    EXPECT_EQ(view.off_thread_calls(), 1);
}

// The selection follows its item. Start a,b,c with "b" at 1. Inserting "z" at 0 moves it to 2. -1
// appends at 4, and 9 is past the count of 5, so it fails with -1. list_delete returns the new
// count: deleting at 0 gives 4 and moves the selection to 1, and deleting the selected item gives
// 3 and clears the selection.
TEST_F(HeadlessViewTest, ListInsertAndDeleteKeepTheSelectionOnItsItem) {
    for (const char* item : {"a", "b", "c"}) view.list_add(id::kDeviceList, item);
    view.list_select(id::kDeviceList, 1);                     // "b"
    EXPECT_EQ(view.list_insert(id::kDeviceList, 0, "z"), 0);  // before it: moves down
    EXPECT_EQ(view.list_selection(id::kDeviceList), 2);
    EXPECT_EQ(view.list_insert(id::kDeviceList, -1, "end"), 4);  // -1 appends
    EXPECT_EQ(view.list_insert(id::kDeviceList, 9, "x"), -1);    // beyond the count
    EXPECT_EQ(view.list_delete(id::kDeviceList, 0), 4);          // before it: moves up
    EXPECT_EQ(view.list_selection(id::kDeviceList), 1);
    EXPECT_EQ(view.list_delete(id::kDeviceList, 7), -1);
    EXPECT_EQ(view.list_delete(id::kDeviceList, 1), 3);  // the selected one
    EXPECT_EQ(view.list_selection(id::kDeviceList), -1);
    std::vector<std::string> items;
    for (int i = 0; i < view.list_count(id::kDeviceList); ++i)
        items.push_back(view.list_item(id::kDeviceList, i));
    EXPECT_THAT(items, ElementsAre("a", "c", "end"));
}

// This view knows only controls 1022 and 1023 and has no menu, so calls on kDeviceList fail with
// -1. choose_item selects a valid item and reports on_selection with the list's id, while an index
// past the count does nothing.
TEST_F(HeadlessViewTest, AnotherDialogHasOnlyItsOwnControls) {
    HeadlessView other({1022, 1023}, {});
    std::vector<int> changed;
    ScriptedDialog editor;
    editor.selection = [&](int id) { changed.push_back(id); };
    other.list_add(1022, "0408,545D,0001,0000");
    other.list_add(id::kDeviceList, "not here");
    EXPECT_EQ(other.list_count(1022), 1);
    EXPECT_EQ(other.list_count(id::kDeviceList), -1);
    EXPECT_FALSE(other.has_menu());
    other.choose_item(1022, 0);
    other.choose_item(1022, 5);  // no such item: nothing
    other.when_idle([&] { other.end_dialog(0); });
    other.run_modal(editor);
    EXPECT_THAT(changed, ElementsAre(1022));
    EXPECT_EQ(other.list_selection(1022), 0);
}

// The read end is non-blocking and the callback reads one byte per call, so "abc" takes three
// callbacks. The writer starts from an idle callback, which leaves the loop waiting with nothing
// else pending until the data arrives. Closing the write end after the third byte adds no fourth
// callback, and the run ends through a later idle callback with 4.
TEST_F(HeadlessViewTest, WatchedDescriptorWakesTheWaitingLoopUntilDrainedOrClosed) {
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC | O_NONBLOCK), 0);
    std::string got;
    int callbacks = 0;
    bool all_on_ui = true;
    std::thread writer;
    dialog.init = [&] {
        view.watch_fd(fds[0], [&] {
            ++callbacks;
            all_on_ui = all_on_ui && view.is_ui_thread();
            char c = 0;
            if (::read(fds[0], &c, 1) == 1) got += c;  // one byte a call: called again while data is left
            if (got == "abc") {
                ::close(fds[1]);  // hang-up without data: no longer watched
                view.when_idle([&] { view.end_dialog(4); });
            }
        });
    };
    // The loop has nothing else to do (no timer, no post): the data wakes it.
    view.when_idle([&] { writer = std::thread([&] { ASSERT_EQ(::write(fds[1], "abc", 3), 3); }); });
    EXPECT_EQ(view.run_modal(dialog), 4);
    writer.join();
    ::close(fds[0]);
    EXPECT_EQ(got, "abc");
    EXPECT_EQ(callbacks, 3);
    EXPECT_TRUE(all_on_ui);
    // The call log records the watch with the descriptor number.
    EXPECT_THAT(view.calls(), ::testing::Contains("watch_fd " + std::to_string(fds[0])));
}

}  // namespace
