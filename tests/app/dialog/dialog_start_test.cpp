// Start-up: command-line runs without a window, the order of OnInitDialog,
// the find_device probe, the driver probe and the application object.
#include <fstream>

#include "app/dialog/dialog_fixture.h"
#include "results/result_codes.h"
#include "start/kestrun_app.h"

using namespace tarnwick;

namespace {

using zelm::ui::HeadlessView;

// The probe for ids 1, 2 and 3 finds no device and ends with 6 during start-up: no window is
// shown, no device notification is registered, and end_dialog 6 is logged.
TEST_F(DialogFixture, CommandLineRunNeverShowsItsWindowAndEndsWithTheJobsCode) {
    Make({"/find_device:1:2:3"});
    EXPECT_EQ(Run(), 6);  // no such device
    const auto calls = view_.calls();
    EXPECT_FALSE(view_.window_visible());
    EXPECT_FALSE(HasCall(calls, "show_window 1"));
    EXPECT_FALSE(HasCall(calls, "on_window_pos_changing show=1"));
    EXPECT_FALSE(HasCall(calls, "register_device_notification"));
    EXPECT_TRUE(HasCall(calls, "end_dialog 6"));
    // The probe ends inside the start-up; a change that would still show
    // the window of a command-line run loses its show flag.
    zelm::ui::WindowPosChange change;
    change.show = true;
    // The handler is called directly after the run, standing in for a window position change
    // arriving after start-up.
    dlg_->on_window_pos_changing(change);
    EXPECT_FALSE(change.show);
}

// With OutputResult=1 the probe overwrites both files: result.txt goes from Pass to Fail,6 and
// Result.txt from PASS to a UTF-8 byte order mark followed by FAIL and two CRLFs.
TEST_F(DialogFixture, FindDeviceWritesItsResultOverTheLastOne) {
    std::ofstream(folder_ / "setting.ini") << "[SETTING]\nOutputResult=1\n";
    std::ofstream(folder_ / "result.txt") << "Pass";
    std::ofstream(folder_ / "Result.txt") << "PASS";
    Make({"/find_device:1:2:3"});
    EXPECT_EQ(Run(), 6);
    std::ifstream in(folder_ / "result.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Fail,6");
    std::ifstream record(folder_ / "Result.txt");
    std::string line((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
    EXPECT_EQ(line, std::string("\xEF\xBB\xBF") + "FAIL\r\n\r\n");
}

// A /s job that stops early for lack of a camera still writes Fail,6 over the earlier Pass.
TEST_F(DialogFixture, ACommandLineJobThatEndsEarlyWritesItsResult) {
    std::ofstream(folder_ / "setting.ini") << "[SETTING]\nOutputResult=1\n";
    std::ofstream(folder_ / "result.txt") << "Pass";
    Make({"/s"});
    EXPECT_EQ(Run(), 6);  // no camera
    std::ifstream in(folder_ / "result.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "Fail,6");
}

TEST_F(DialogFixture, CommandLineJobEndsInsideInitWithTheFailedStepsResult) {
    Make({"/s"});
    EXPECT_EQ(Run(), 6);  // the scan finds no camera
    // No window position change is logged at all, since the job ends inside start-up before the
    // window is shown.
    EXPECT_FALSE(HasCall(view_.calls(), "on_window_pos_changing"));
}

TEST_F(DialogFixture, InitOrderIsTheFixedOne) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        view_.request_close();
    });
    const auto calls = view_.calls();
    const char* order[] = {
        "on_init",
        "icon 128",
        "bind 1007",
        "title Tarnwick v",
        "tab_insert 1016 0 Log",  // the settings applied to the controls
        "show 1047 0",
        "enable 1047 0",
        "pane_append 1064 default Ver. 0x",  // camera library version line
        "register_device_notification {EEC8CBEB-475C-4BD0-B77E-7E1DA6F7FA80}",
        "background 1064 0xF0F0F0",
        "background 1063 0xF0F0F0",
        "background 1065 0xF0F0F0",
        "background 1003 0xF0F0F0",
        "set_text 1007 ",  // the progress bar reset
        "redraw",
        "pane_append 1064 default ===== Scan =====",
        "on_window_pos_changing show=1",
    };
    // Each step is looked for from just after the previous match, so the steps must come in this
    // order while other calls may fall between them.
    long at = 0;
    for (const char* step : order) {
        long found = FindCall(calls, step, at);
        ASSERT_GE(found, 0) << "missing or out of order: " << step;
        at = found + 1;
    }
}

// When the environment reports major version 6 under WOW64, a second device interface is
// registered, the install line is logged, and the recorder sees one start of DPINST_X64.EXE under
// Win7_Driver in the program folder.
TEST_F(DialogFixture, DriverProbeRunsOnlyOnMajorVersionSix) {
    DialogEnvironment env = Environment();
    env.os_major_version = [] { return 6u; };
    env.is_wow64 = [] { return true; };
    Make({}, env);
    Run([this] {
        ASSERT_TRUE(WaitShown());
        view_.request_close();
    });
    EXPECT_TRUE(
        HasCall(view_.calls(), "register_device_notification {5F858627-B6E7-4B22-AF08-1F38A7749B83}"));
    EXPECT_NE(view_.pane_text(zelm::ui::id::kMainPane).find("Install Win7 DFU Driver...\r\n"),
              std::string::npos);
    auto started = Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, folder_ / "Win7_Driver/DPINST_X64.EXE");
}

// With the fixture's default environment, neither that registration nor any program start happens.
TEST_F(DialogFixture, DriverProbeIsSkippedElsewhere) {
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        view_.request_close();
    });
    EXPECT_FALSE(HasCall(view_.calls(), "register_device_notification {5F858627"));
    EXPECT_TRUE(Started().empty());
}

// The application object: which view a run gets, and the hidden mode.
class AppRun : public DialogFixture {
protected:
    // windows and dialogs record, for each call to the view factory, its window flag and dialog
    // id.
    struct Outcome {
        int exit_code;
        std::vector<bool> windows;  // the factory's calls
        std::vector<int> dialogs;
        std::vector<std::string> calls;
    };
    Outcome RunApp(std::vector<std::string> args) {
        Outcome out{};
        std::vector<std::string> calls;
        // The factory records each request and returns a headless view that copies its calls and
        // closes the moment it waits for the user, so a window run ends without a driver thread.
        ViewFactory views = [&](bool window, int dialog_id) -> std::unique_ptr<zelm::ui::View> {
            out.windows.push_back(window);
            out.dialogs.push_back(dialog_id);
            auto view = std::make_unique<HeadlessView>();
            HeadlessView* raw = view.get();
            // A window run is closed as soon as it waits for the user.
            raw->when_idle([raw, &calls] {
                calls = raw->calls();
                raw->request_close();
            });
            return view;
        };
        CKestrunApp app;
        DialogShared shared;
        // InitInstance is expected to return false in every case here; the exit code comes from
        // ExitInstance.
        EXPECT_FALSE(app.InitInstance(shared, args, views, Environment()));
        out.exit_code = app.ExitInstance();
        out.calls = calls;
        return out;
    }
};

// Only a text of other than three parts gives a window run; three parts
// probe, and a malformed one finds no camera.
TEST_F(AppRun, FindDeviceOfOtherThanThreePartsGivesAWindowRun) {
    // Two or four parts give one window run that is shown and not ended by end_dialog; the exit
    // code is 6, the last result when the idle view closes.
    for (const char* text : {"/find_device:1:2", "/find_device:1:2:3:4"}) {
        Outcome out = RunApp({text});
        ASSERT_EQ(out.windows, std::vector<bool>{true}) << text;
        EXPECT_TRUE(HasCall(out.calls, "on_window_pos_changing show=1")) << text;
        EXPECT_FALSE(HasCall(out.calls, "end_dialog")) << text;
        EXPECT_EQ(out.exit_code, 6) << text;  // the last result at close: no camera
    }
    // Every three-part text runs without a window and ends with 6, including the malformed ones
    // that cannot name any camera.
    for (const char* text : {"/find_device:1:2:3", "/find_device:10000:1:2", "/find_device:x:1:2",
                             "/find_device:0x2fe3:0x0b22:0x0100"}) {
        Outcome probe = RunApp({text});
        EXPECT_EQ(probe.windows, std::vector<bool>{false}) << text;
        EXPECT_EQ(probe.exit_code, 6) << text;
    }
}

// /quillmarrowed asks the factory for one window with dialog id 135; closing it on idle gives
// kCancel.
TEST_F(AppRun, HiddenModeRunsTheTokenDialogInsteadOfTheMainDialog) {
    Outcome out = RunApp({"/quillmarrowed"});
    EXPECT_EQ(out.windows, std::vector<bool>{true});
    EXPECT_EQ(out.dialogs, std::vector<int>{135});
    EXPECT_EQ(out.exit_code, zelm::ui::id::kCancel);  // closed
}

// SilentMode=1 in the settings named by /ini leads to a run without a window, while no arguments
// lead to a window run.
TEST_F(AppRun, SilentModeSettingMakesAnUnattendedDownload) {
    std::ofstream(folder_ / "other.ini") << "[SETTING]\nSilentMode=1\n";
    Outcome silent = RunApp({"/ini:other.ini"});
    EXPECT_EQ(silent.windows, std::vector<bool>{false});
    Outcome window = RunApp({});
    EXPECT_EQ(window.windows, std::vector<bool>{true});
}

// ExitStatusOf keeps 0 to 255 as they are and turns anything outside that range into 255, so 256,
// 5566 and -1 all give 255.
TEST(ExitStatus, ResultCodesBeyondAByteExitWith255) {
    EXPECT_EQ(ExitStatusOf(0), 0);
    EXPECT_EQ(ExitStatusOf(77), 77);
    EXPECT_EQ(ExitStatusOf(255), 255);
    EXPECT_EQ(ExitStatusOf(256), 255);
    EXPECT_EQ(ExitStatusOf(5566), 255);
    EXPECT_EQ(ExitStatusOf(-1), 255);
    CKestrunApp app;
    // OnCmdMsg handles ID_HELP but not command 1, and the restart manager flags are 1.
    EXPECT_TRUE(app.OnCmdMsg(ID_HELP));
    EXPECT_FALSE(app.OnCmdMsg(1));
    EXPECT_EQ(app.m_dwRestartManagerSupportFlags, 1u);
}

}  // namespace
