// The dialog's reactions: device changes and the rescan timer, the key
// filter with the hidden key sequence, closing while an operation runs.
#include <filesystem>

#include "app/dialog/dialog_fixture.h"

using namespace tarnwick;

namespace {

using zelm::ui::DeviceChange;
namespace ev = zelm::ui::device_event;
namespace id = zelm::ui::id;

// Builds a device change carrying only an event and an interface class; the class defaults to
// kDfuInterfaceClass, so a call with just an event gives a change of the class the other tests
// expect the dialog to act on.
DeviceChange Change(uint32_t event, const char* cls = kDfuInterfaceClass) {
    DeviceChange c;
    c.event = event;
    c.interface_class = cls;
    return c;
}

// Counts how many times the scan heading appears in the main pane; the start-up scan plus one
// rescan gives 2.
size_t ScanCount(zelm::ui::HeadlessView& view) {
    // Each scan logs its heading once.
    std::string pane = view.pane_text(id::kMainPane);
    size_t n = 0;
    // Each search starts one past the last hit, so the same heading is not found again and the
    // loop ends at npos.
    for (size_t at = pane.find("===== Scan ====="); at != std::string::npos;
         at = pane.find("===== Scan =====", at + 1))
        ++n;
    return n;
}

// An arrival and a removal close together must give one rescan: each arms timer 7201 for 200, but
// the timer fires and is killed only once, so the pane ends with two scan headings.
TEST_F(DialogFixture, ArrivalThenRemovalGivesOneRescan) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        // Both events before the timer can fire.
        OnUi([this] {
            view_.inject_device_change(Change(ev::kArrival));
            view_.inject_device_change(Change(ev::kRemoveComplete));
        });
        ASSERT_TRUE(WaitFor([this] { return HasCall(view_.calls(), "on_timer 7201"); }));
        ASSERT_TRUE(WaitFor([this] {
            size_t n = 0;
            OnUi([&] { n = ScanCount(view_); });
            // IsReady is checked as well so the rescan has finished, not merely logged its
            // heading, before the window is closed.
            return n == 2 && dlg_->IsReady();  // the start-up scan and one rescan, ended
        }));
        view_.request_close();
    });
    const auto calls = view_.calls();
    // Two set_timer calls against one on_timer show that the second change re-arms the same timer
    // id and does not add a second rescan.
    EXPECT_EQ(CountCalls(calls, "set_timer 7201 200"), 2u);
    EXPECT_EQ(CountCalls(calls, "on_timer 7201"), 1u);
    EXPECT_EQ(CountCalls(calls, "kill_timer 7201"), 1u);
    EXPECT_EQ(ScanCount(view_), 2u);
}

// Three changes reach on_device_change but none arms the rescan timer: one has a foreign interface
// class, one has an event that is neither arrival nor removal, and one comes while ready is taken.
TEST_F(DialogFixture, DeviceChangesAreIgnoredWhileBusyOrForOtherClasses) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        OnUi([this] {
            view_.inject_device_change(Change(ev::kArrival, "{00000000-0000-0000-0000-000000000000}"));
            view_.inject_device_change(Change(0x8001));  // neither arrival nor removal
            // Taking ready makes the dialog count as busy, so the DFU arrival that follows is
            // handled while an operation would run.
            ASSERT_TRUE(dlg_->TryTakeReady());
            view_.inject_device_change(Change(ev::kArrival));
        });
        // Ready is given back in a separate task, so the third change was handled entirely while
        // busy.
        OnUi([this] { dlg_->ReleaseReady(); });
        view_.request_close();
    });
    EXPECT_EQ(CountCalls(view_.calls(), "on_device_change"), 3u);
    EXPECT_FALSE(HasCall(view_.calls(), "set_timer 7201"));
}

// With DownloadJob on, the rescan timer queues compare-and-download ahead of scan; ready is held
// so the worker cannot take either before the snapshot, and the queue is cleared before release so
// neither runs.
TEST_F(DialogFixture, RescanTimerQueuesScanAndCompareForADownloadJob) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        OnUi([this] {
            dlg_->m_Settings.Set(option::DownloadJob, true);
            ASSERT_TRUE(dlg_->TryTakeReady());  // the worker takes nothing meanwhile
            dlg_->OnTimer(RESCAN_TIMER_ID);
            EXPECT_EQ(dlg_->Queue().Snapshot(),
                      (std::vector<int32_t>{kActionCompareAndDownload, kActionScan}));
            dlg_->Queue().Clear();
            dlg_->ReleaseReady();
        });
        view_.request_close();
    });
}

// Top-row key codes of digits.
std::vector<int> Keys(const char* digits) {
    std::vector<int> keys;
    // The character value itself is the key code, so '6' gives 54.
    for (const char* d = digits; *d; ++d) keys.push_back(*d);
    return keys;
}

class HiddenKeys : public DialogFixture {
protected:
    // Presses the keys in one go; returns whether the program was started
    // again (and the dialog ended with 0).
    void Press(const std::vector<int>& keys) {
        // The count taken before pressing lets the wait ask for exactly keys.size() new key-down
        // calls.
        const size_t before = CountCalls(view_.calls(), "on_key_down");
        for (int k : keys) view_.press_key(k);
        ASSERT_TRUE(WaitFor([&] {
            // Ending the view also stops the wait, since the full sequence ends the dialog and the
            // keys after that may never be handled.
            return view_.ended() || CountCalls(view_.calls(), "on_key_down") == before + keys.size();
        }));
    }
};

// The exact eight digits end the dialog with 0 and start the program once with /quillmarrowed as
// its only argument.
TEST_F(HiddenKeys, ExactSequenceRestartsInHiddenMode) {
    Make();
    int code = Run([this] {
        ASSERT_TRUE(WaitShown());
        Press(Keys("63148216"));
    });
    EXPECT_EQ(code, 0);
    auto started = Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].args, std::vector<std::string>{"/quillmarrowed"});
}

TEST_F(HiddenKeys, NumberPadDigitsCountToo) {
    Make();
    std::vector<int> keys;
    // Each digit becomes its number-pad code, so '6' gives kNumpad0 + 6.
    for (char d : std::string("63148216")) keys.push_back(zelm::ui::key::kNumpad0 + (d - '0'));
    int code = Run([&] {
        ASSERT_TRUE(WaitShown());
        Press(keys);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Started().size(), 1u);
}

// After the wrong eighth digit the next key only resets, so the second press leaves seven keys
// counted; the single 6 then completes 31482166, which is not the sequence, 'A' resets again, and
// only the final full sequence starts the program.
TEST_F(HiddenKeys, AWrongDigitNeedsANinthKeyBeforeANewAttempt) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        Press(Keys("63148213"));  // one wrong digit: the word is full
        Press(Keys("63148216"));  // the first of these only resets
        EXPECT_TRUE(Started().empty());
        Press(Keys("6"));  // completes "31482166": no sequence
        Press({'A'});      // any other key resets
        Press(Keys("63148216"));
    });
    EXPECT_EQ(Started().size(), 1u);
}

// A digit outside the sequence resets progress, so 6314 followed by 5 and then 8216 never
// completes it.
TEST_F(HiddenKeys, OtherDigitsAndKeysReset) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        Press(Keys("6314"));
        Press(Keys("5"));  // a digit outside the sequence resets
        Press(Keys("8216"));
        EXPECT_TRUE(Started().empty());
        view_.request_close();
    });
    EXPECT_TRUE(Started().empty());
}

// While ready is taken, the sequence starts nothing and Enter and Esc do not end the dialog; once
// ready is released, Esc ends it with kCancel.
TEST_F(HiddenKeys, RefusedWhileAnOperationRuns) {
    Make();
    int code = Run([this] {
        ASSERT_TRUE(WaitShown());
        ASSERT_TRUE(dlg_->TryTakeReady());
        Press(Keys("63148216"));
        EXPECT_TRUE(Started().empty());
        EXPECT_FALSE(view_.ended());
        // Enter and Esc are swallowed meanwhile.
        Press({zelm::ui::key::kEscape, zelm::ui::key::kEnter});
        EXPECT_FALSE(view_.ended());
        dlg_->ReleaseReady();
        Press({zelm::ui::key::kEscape});  // now Esc ends the dialog
    });
    EXPECT_EQ(code, id::kCancel);
    EXPECT_TRUE(Started().empty());
    const auto calls = view_.calls();
    // The log holds the Esc key both swallowed while busy and passed on after release.
    EXPECT_TRUE(HasCall(calls, "on_key_down 27 -> swallowed"));
    EXPECT_TRUE(HasCall(calls, "on_key_down 27 -> passed"));
}

// Threads of the process, counted in /proc/self/task.
size_t ThreadCount() {
    size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        (void)entry;
        ++n;
    }
    return n;
}

// Closing while an operation holds ready does not end the dialog but reports the running
// operation; the window closes by itself once the body releases ready, and destroying the dialog
// leaves the thread count as it was before.
TEST_F(DialogFixture, CloseDuringAnOperationWaitsForItsEndAndNoThreadOutlivesTheDialog) {
    const size_t before = ThreadCount();
    std::atomic<bool> finish{false};
    std::atomic<bool> bodyEnded{false};
    Make();
    int code = Run([&] {
        ASSERT_TRUE(WaitShown());
        OnUi([&] {
            ASSERT_TRUE(dlg_->TryTakeReady());
            dlg_->StartOperationThread([&] {
                WaitFor([&] { return finish.load(); });
                bodyEnded = true;
                dlg_->ReleaseReady();
            });
        });
        view_.request_close();
        // A no-op round trip on the UI thread lets it handle the close request before ended() is
        // checked.
        OnUi([] {});
        EXPECT_FALSE(view_.ended());
        EXPECT_NE(view_.pane_text(id::kMainPane).find("An operation is running"), std::string::npos);
        // The window closes on its own once the operation gives ready back.
        finish = true;
        EXPECT_TRUE(WaitFor([&] { return view_.ended(); }));
        // If the wait timed out, a second close request keeps Run from waiting for ever.
        if (!view_.ended()) view_.request_close();
    });
    EXPECT_EQ(code, dlg_->m_LastResult.load());
    // Destroying the dialog must join the operation thread; the thread count taken before Make
    // shows none is left over.
    dlg_.reset();
    EXPECT_TRUE(bodyEnded.load());
    EXPECT_EQ(ThreadCount(), before);
}

// The worker ends the dialog through kActionWriteResultAndEnd while a 100 ms operation still runs;
// the end code is the 5 put into m_LastResult, and the body must have finished once the dialog is
// destroyed.
TEST_F(DialogFixture, DialogEndedByTheWorkerJoinsARunningOperationFirst) {
    const size_t before = ThreadCount();
    std::atomic<bool> bodyEnded{false};
    Make();
    int code = Run([&] {
        ASSERT_TRUE(WaitShown());
        OnUi([&] {
            dlg_->StartOperationThread([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                bodyEnded = true;
            });
            dlg_->m_LastResult = 5;
            dlg_->PostAction(kActionWriteResultAndEnd);
        });
    });
    EXPECT_EQ(code, 5);
    dlg_.reset();
    EXPECT_TRUE(bodyEnded.load());
    EXPECT_EQ(ThreadCount(), before);
}

}  // namespace
