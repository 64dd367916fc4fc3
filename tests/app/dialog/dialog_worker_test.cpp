// The worker with the queue, the log panes and the library callbacks.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "app/dialog/dialog_fixture.h"
#include "app/dialog/recording_window.h"
#include "device/program_start.h"
#include "panes/progress_window.h"
#include "system/hook.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;

// The worker takes queued actions only while the ready flag is free. Holding the flag lets four
// actions pile up, and releasing it lets them run, in the order they were posted.
TEST_F(DialogFixture, WorkerRunsQueuedActionsInOrderOnlyWhileReady) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        OnUi([this] { view_.clear_calls(); });
        // Holding the ready flag here stands in for a running operation. PostAction still accepts
        // codes while it is held.
        ASSERT_TRUE(dlg_->TryTakeReady());
        // With these results, the show-result step is expected to put "Device not found" into
        // control 1007, which the checks below look for.
        dlg_->m_LastResult = 6;
        dlg_->m_DownloadResult = 0;
        for (int32_t code :
             {kActionDisableControls, kActionPrintSummary, kActionEnableControls, kActionShowResult}) {
            EXPECT_TRUE(dlg_->PostAction(code));
        }
        // While an operation runs the queue grows but nothing is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // All four codes are still queued after 50 ms, because the worker cannot take any of them
        // while the flag is held.
        EXPECT_EQ(dlg_->Queue().Snapshot().size(), 4u);
        dlg_->ReleaseReady();
        // The queue empties before the last action is marked current, so both conditions together
        // mean the final posted action, show-result, has been taken.
        ASSERT_TRUE(WaitFor(
            [this] { return dlg_->Queue().Empty() && dlg_->Queue().CurrentAction() == kActionShowResult; }));
        // An empty round trip on the UI thread lets any view calls the last action posted land
        // before the window is asked to close.
        OnUi([] {});
        view_.request_close();
    });
    // The view's call log is read after Run returns. FindCall gives an index into it, and a
    // negative value when the text is absent.
    const auto calls = view_.calls();
    long disabled = FindCall(calls, "enable 1008 0");
    long summary = FindCall(calls, "pane_append 1064 default =====================================");
    long success = FindCall(calls, "set_text 1007 Success");
    long enabled = FindCall(calls, "enable 1008 1");
    long shown = FindCall(calls, "set_text 1007 Device not found");
    // Only the first index is asserted non-negative. Each later index must exceed the one before,
    // so a missing call, which is negative, fails its comparison.
    ASSERT_GE(disabled, 0);
    EXPECT_LT(disabled, summary);
    EXPECT_LT(summary, success);
    EXPECT_LT(success, enabled);
    EXPECT_LT(enabled, shown);
    // Action 10 covers the eight operation controls, 11 follows the
    // settings for Detach and Erase (off here).
    for (int control : {1008, 1009, 1017, 1014, 1012, 1015, 1004, 1033}) {
        EXPECT_TRUE(HasCall(calls, "enable " + std::to_string(control) + " 0")) << control;
    }
    // The third argument searches from the "enable 1008 1" index. A second "enable 1014 0" after
    // it shows that the enable-controls step turned 1014 off again.
    EXPECT_GT(FindCall(calls, "enable 1014 0", enabled), enabled);
}

// Action 2 with the real starter: the external program runs only when no
// other account can have put it in place; otherwise the action fails as for
// a program that cannot be started, and says why.
TEST_F(DialogFixture, ExternalProgramStartsOnlyWhenNoOtherAccountCouldPlaceIt) {
    // chown to another account's uid needs root, so the whole case is skipped otherwise.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another account";
    struct Row {
        const char* what;
        mode_t folder_mode;
        uid_t owner;
        std::string reason;  // empty: it runs
    };
    // uid 65534 gives the file to an account other than root. Mode 0777 without the sticky bit
    // lets others write the folder.
    const Row rows[] = {
        {"own program in an own folder", 0755, 0, ""},
        {"another account's program", 0755, 65534, "belongs to user 65534"},
        {"own program in a folder others may write", 0777, 0, "may be written by others and is not sticky"},
    };
    DialogEnvironment env = Environment();
    // The real starter replaces the environment's default, so the checks on owner and folder
    // actually run.
    env.start_program = StartProgram;
    Make({}, env);
    Run([&] {
        // The inner lambda lets a failed ASSERT return from it alone, so request_close below still
        // runs and Run can end.
        [&] {
            ASSERT_TRUE(WaitShown());
            int n = 0;
            for (const Row& row : rows) {
                SCOPED_TRACE(row.what);
                // Each row gets its own fresh folder (pre1, pre2, pre3), so a file left by one row
                // cannot affect the next.
                const std::filesystem::path dir = folder_ / ("pre" + std::to_string(++n));
                std::filesystem::create_directory(dir);
                // The mode is set with chmod after creation because create_directory's mode is
                // reduced by the umask.
                ASSERT_EQ(::chmod(dir.c_str(), row.folder_mode), 0);
                const std::filesystem::path program = dir / "prerun";
                // When the script runs it creates "<program>.ran". Whether that file exists is how
                // each row tells a started program from a refused one.
                std::ofstream(program) << "#!/bin/sh\n: >\"$0.ran\"\n";
                ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
                // Both the owner and the group are set to the row's id. Root's row keeps the
                // program as the test's own.
                ASSERT_EQ(::chown(program.c_str(), row.owner, row.owner), 0);
                OnUi([this] { view_.pane_clear(id::kMainPane); });
                dlg_->m_Settings.PreRun = program;
                // The action is called directly from the driver thread. The empty OnUi that
                // follows flushes the pane text it queued before the pane is read.
                dlg_->RunExternalProgram();
                OnUi([] {});
                const std::string pane = view_.pane_text(id::kMainPane);
                const std::string name = program.string();
                EXPECT_NE(pane.find("Execute " + name + "...\r\n"), std::string::npos) << pane;
                if (row.reason.empty()) {
                    EXPECT_NE(pane.find("Execute " + name + " result : 0x0\r\n"), std::string::npos) << pane;
                    EXPECT_TRUE(std::filesystem::exists(name + ".ran"));
                } else {
                    EXPECT_NE(pane.find("Execute " + name + " Fail(ERROR_FILE_NOT_FOUND)\r\n"),
                              std::string::npos)
                        << pane;
                    // The text from "Not started: " up to the next newline is cut out. If that
                    // prefix is absent, the line stays empty and the reason check fails.
                    const size_t said = pane.find("Not started: ");
                    const std::string line =
                        said == std::string::npos ? "" : pane.substr(said, pane.find('\n', said) - said);
                    EXPECT_NE(line.find(row.reason), std::string::npos) << pane;
                    EXPECT_FALSE(std::filesystem::exists(name + ".ran")) << "it ran";
                }
            }
        }();
        view_.request_close();
    });
}

// Two rules are checked here. A code equal to the current action is refused, and one that still
// reaches the queue is dropped with a log line. Two equal codes that are not current may both be
// queued.
TEST_F(DialogFixture, SameActionAndOneSecondWaits) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        EXPECT_TRUE(dlg_->PostAction(kActionProgressFull));
        ASSERT_TRUE(WaitFor([this] { return dlg_->Queue().CurrentAction() == kActionProgressFull; }));
        // The refusal compares the new code with the action the worker is running, not with the
        // queue's contents.
        EXPECT_FALSE(dlg_->PostAction(kActionProgressFull));  // it is the current action
        // A code equal to the current action that got in anyway.
        dlg_->Queue().PutBackNext(kActionProgressFull);
        ASSERT_TRUE(WaitFor([this] { return dlg_->Queue().Empty(); }));
        ASSERT_TRUE(dlg_->TryTakeReady());
        EXPECT_TRUE(dlg_->PostAction(kActionWaitOneSecond));
        EXPECT_TRUE(dlg_->PostAction(kActionWaitOneSecond));  // two pauses back to back
        // The two identical waits are both held in the queue while the ready flag is taken.
        EXPECT_EQ(dlg_->Queue().Snapshot().size(), 2u);
        dlg_->ReleaseReady();
        ASSERT_TRUE(WaitFor([this] { return dlg_->Queue().Empty() && dlg_->Queue().CurrentAction() == 20; }));
        OnUi([] {});
        view_.request_close();
    });
    EXPECT_NE(view_.pane_text(id::kMainPane).find("Same action, do nothing\r\n"), std::string::npos);
}

// With a download result of 74 and a last result of 4, the run's exit code must be 74. The end
// marker stays queued behind the write-result action.
TEST_F(DialogFixture, WriteResultAndEndTakesTheDownloadResultWhileARequestIsQueued) {
    Make();
    int code = Run([this] {
        ASSERT_TRUE(WaitShown());
        dlg_->m_LastResult = 4;
        dlg_->m_DownloadResult = 74;
        ASSERT_TRUE(dlg_->TryTakeReady());
        dlg_->PostAction(kActionWriteResultAndEnd);
        dlg_->PostAction(kActionEndMarker);
        dlg_->ReleaseReady();
    });
    EXPECT_EQ(code, 74);
}

// Without the camera library, each clear action logs a failure with the same code, and starting
// the library reports its missing entry. After all of them the ready flag is free again.
TEST_F(DialogFixture, CameraActionsFailVisiblyWithoutTheLibraryAndHoldReady) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        for (int32_t code : {kActionClearSN, kActionClearCalibration, kActionClearFixPattern, kActionClearAF,
                             kActionStartCameraLibrary}) {
            dlg_->PostAction(code);
        }
        ASSERT_TRUE(WaitFor([this] {
            return dlg_->Queue().Empty() && dlg_->Queue().CurrentAction() == kActionStartCameraLibrary &&
                   dlg_->IsReady();
        }));
        OnUi([] {});
        view_.request_close();
    });
    const std::string pane = view_.pane_text(id::kMainPane);
    for (const char* line :
         {"ClearSN Data...\r\n", "ClearSN Data Fail(0x80004003)\r\n",
          "Clear Calibration Data Fail(0x80004003)\r\n", "Clear Fix Pattern Data Fail(0x80004003)\r\n",
          "Clear AF Data Fail(0x80004003)\r\n", "QuorvaneCam_Init is NULL\n"}) {
        EXPECT_NE(pane.find(line), std::string::npos) << line;
    }
    // The failing code is also left in m_LastResult.
    EXPECT_EQ(dlg_->m_LastResult.load(), static_cast<int32_t>(0x80004003));
}

TEST_F(DialogFixture, MainPaneLinesAreStampedColouredAndRelayed) {
    Make();
    // The hook pins local time to 09:05:07.042, so every stamp in the pane is "[09:05:07.042] ".
    // The hook is removed when the test ends.
    const zelm::sys::ScopedHook<&zelm::sys::set_local_time_source> time{
        [] { return zelm::sys::LocalTime{2026, 6, 17, 9, 5, 7, 42}; }};
    Run([this] {
        ASSERT_TRUE(WaitShown());
        OnUi([this] {
            view_.pane_clear(id::kMainPane);
            view_.pane_clear(id::kRelayPane);
            // With red 2 and blue 1, line one takes the blue colour and line two the other colour,
            // and line three is plain. A plain third line shows that both counts drop with each
            // line.
            dlg_->m_RedLines = 2;
            dlg_->m_BlueLines = 1;
            dlg_->Log("one\r\n");
            dlg_->Log("two\r\n");
            dlg_->Log("three\r\n");
            dlg_->Log("%s", std::string(2000, 'x').c_str());
        });
        view_.request_close();
    });
    // Runs with no colour merge with their neighbours. That is why the third line, the fourth
    // stamp and the 2000 x's form one run, the x's cut to 1023.
    auto runs = view_.pane_runs(id::kMainPane);
    const std::string stamp = "[09:05:07.042] ";
    using Run = zelm::ui::HeadlessView::PaneRun;
    const std::vector<Run> expected = {
        {stamp, std::nullopt},
        {"one\r\n", 0xFF2300},  // both counts: blue wins
        {stamp, std::nullopt},
        {"two\r\n", 0x0000FF},
        {stamp + "three\r\n" + stamp + std::string(1023, 'x'), std::nullopt},  // longer text is cut
    };
    EXPECT_EQ(runs, expected);
    // The relay pane receives the stamped second line as well.
    EXPECT_NE(view_.pane_text(id::kRelayPane).find("[09:05:07.042] two\r\n"), std::string::npos);
}

TEST_F(DialogFixture, VerboseEchoKeepsOnlyTheLastTextInTheQueryFile) {
    const std::string out = (folder_ / "echo.txt").string();
    Make({"/verbose", "/modulever:" + out, "/appver"});
    std::string console;
    {
        // The sink is scoped to Run alone, so console echo from the verbose run is collected and
        // the hook is gone before the file is read.
        const zelm::sys::ScopedHook<&zelm::sys::set_console_sink> sink{
            [&](std::string_view t) { console += t; }};
        EXPECT_EQ(Run(), 0);  // the application version query runs first and ends the run
    }
    std::ifstream in(out);
    std::stringstream text;
    text << in.rdbuf();
    // The query file holds only the last text written to it, the version string, and none of the
    // scan's lines.
    EXPECT_EQ(text.str(), "1.x.x.181\n");
    EXPECT_NE(console.find("No Device.\r\n"), std::string::npos);  // the scan's lines were echoed too
    // The version string is 10 bytes, so the console's last 10 bytes must be exactly that string.
    EXPECT_EQ(console.substr(console.size() - 10), "1.x.x.181\n");
}

TEST_F(DialogFixture, LibraryCallbacksFromOtherThreadsNeverBlockAndReachThePanesQueued) {
    // The handle carries 0x7d in the top byte and the process id in the low 24 bits.
    // RecordingWindow answers to it and records the progress it is sent.
    const uint32_t window = 0x7d000000u | (uint32_t(::getpid()) & 0xFFFFFF);
    RecordingWindow receiver(window);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", window);
    // The handle is passed as lower-case hex, with no prefix, after "/msgwnd:".
    Make({std::string("/msgwnd:") + hex});
    std::atomic<bool> callbacksDone{false};
    Run([&] {
        ASSERT_TRUE(WaitShown());
        OnUi([&] {
            view_.pane_clear(id::kRelayPane);
            // The UI thread waits here: callbacks from another thread must
            // still finish.
            std::atomic<bool> finished{false};
            // The UI thread is blocked inside OnUi while this thread calls the callbacks. Any
            // callback that waited on the UI thread would stall here until the 5 s WaitFor gives
            // up.
            std::thread library([&finished] {
                CKestrunDlg::DfuLogCallback("[00042]  [util] line\r\n");
                CKestrunDlg::DfuLogCallback(std::string(4097, 'a').c_str());
                CKestrunDlg::DfuLog2Callback("[UART] hello\r\n");
                CKestrunDlg::DfuProgressCallback(0, "Download", 50, 100);
                CKestrunDlg::DfuProgressCallback(0, "Download", 100, 100);
                finished = true;
            });
            callbacksDone = WaitFor([&] { return finished.load(); }, 5000);
            library.join();
        });
        OnUi([] {});
        view_.request_close();
    });
    EXPECT_TRUE(callbacksDone.load());
    // The 4097-byte line is relayed as a stamp with no text.
    const std::string relay = view_.pane_text(id::kRelayPane);
    // A stamp is 15 characters. The relay pane must hold two stamps, the first line and nothing
    // else.
    const size_t stamp = std::string("[hh:mm:ss.mmm] ").size();
    const std::string line = "[00042]  [util] line\r\n";
    ASSERT_EQ(relay.size(), 2 * stamp + line.size());
    EXPECT_EQ(relay.substr(stamp, line.size()), line);
    EXPECT_NE(view_.pane_text(id::kThirdPane).find("[UART] hello\r\n"), std::string::npos);
    // The receiver records 55 for the half-way call and 100 for the last call.
    EXPECT_EQ(receiver.Percents(), (std::vector<int32_t>{55, 100}));
    EXPECT_EQ(dlg_->m_ProgressValue.load(), 100u);
    // Every view call made on behalf of the callbacks ran on the UI thread.
    EXPECT_EQ(view_.off_thread_calls(), 0);
}

}  // namespace
