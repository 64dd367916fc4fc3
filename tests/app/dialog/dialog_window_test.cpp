// The dialog's windows as other processes reach them: MSG_PROGRESS posted to
// the dialog's own window moves its progress bar, and a second copy of the
// tool started while the window is minimised restores, raises and focuses it.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/dialog/dialog_fixture.h"
#include "instance/instance.h"
#include "panes/progress_window.h"
#include "process/process.h"
#include "services.h"

using namespace tarnwick;

namespace {

using zelm::instance::WindowMessage;

// Posts the messages from a process of its own; true when it sent them all.
bool PostFromAnotherProcess(const std::string& window, const std::vector<WindowMessage>& messages) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
        for (const WindowMessage& m : messages)
            if (!zelm::instance::post_message(window, m)) ::_exit(1);
        ::_exit(0);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

WindowMessage Message(uint32_t message, uint32_t wparam = 0, int32_t lparam = 0) {
    WindowMessage m;
    m.message = message;
    m.wparam = wparam;
    m.lparam = static_cast<uint32_t>(lparam);
    return m;
}

WindowMessage Progress(uint32_t wparam, int32_t percent) { return Message(MSG_PROGRESS, wparam, percent); }

// Asks the window to close when the driver's body ends, also through a
// failed assertion.
struct CloseAtEnd {
    zelm::ui::HeadlessView& view;
    ~CloseAtEnd() { view.request_close(); }
};

TEST_F(DialogFixture, ProgressMessageToTheDialogsWindowFromAnotherProcessMovesTheBar) {
    Make();
    Run([this] {
        CloseAtEnd close{view_};
        ASSERT_TRUE(WaitShown());
        const uint32_t window = dlg_->DialogWindowHandle();
        ASSERT_NE(window, 0u);
        EXPECT_EQ(window & 0x00FFFFFF, static_cast<uint32_t>(::getpid()) & 0x00FFFFFF);
        const std::string name = zelm::instance::handle_window_name(window);
        ASSERT_TRUE(PostFromAnotherProcess(name, {Progress(0, 42)}));
        int position = -1;
        EXPECT_TRUE(WaitFor([&] {
            OnUi([&] { position = dlg_->ProgressPos(); });
            return position == 42;
        })) << "position "
            << position;

        // Only wParam 0 sets the bar; other messages change nothing.
        OnUi([&] {
            dlg_->DialogWindowProc(Progress(1, 77));
            dlg_->DialogWindowProc(Message(zelm::instance::WM_CLOSE));
            position = dlg_->ProgressPos();
        });
        EXPECT_EQ(position, 42);
        EXPECT_FALSE(view_.ended());
    });
}

// Activation of a minimised window.
class Activation : public DialogFixture {
protected:
    // The window is restored, shown and focused (read on the UI thread).
    void ExpectRestoredRaisedAndFocused() {
        bool minimised = true, visible = false, active = false;
        OnUi([&] {
            minimised = view_.window_minimised();
            visible = view_.window_visible();
            active = view_.window_active();
        });
        EXPECT_FALSE(minimised);
        EXPECT_TRUE(visible);
        EXPECT_TRUE(active);
    }
};

// Activation as the hidden instance window receives it from another process
// (a second copy or a master tool): the minimised window comes back.
TEST_F(Activation, FromAnotherProcessRestoresRaisesAndFocusesTheMinimisedWindow) {
    Make();
    Run([this] {
        CloseAtEnd close{view_};
        ASSERT_TRUE(WaitShown());
        uint32_t hidden = 0;
        OnUi([&] { hidden = TheServiceState().hidden_window; });
        ASSERT_NE(hidden, 0u);
        view_.minimise_window();
        OnUi([] {});
        ASSERT_TRUE(view_.window_minimised());
        ASSERT_TRUE(PostFromAnotherProcess(zelm::instance::handle_window_name(hidden),
                                           {Message(zelm::instance::WM_ACTIVATE, 1)}));
        EXPECT_TRUE(WaitFor([&] { return HasCall(view_.calls(), "activate_window"); }));
        ExpectRestoredRaisedAndFocused();
    });
}

class SecondCopy : public Activation {
protected:
    // The tool started as a second copy beside the dialog (its lock and
    // windows are the dialog's, under this test's runtime folder); its exit
    // status, or -1 when it did not end in time.
    int RunSecondCopy() {
        const std::filesystem::path program = folder_ / "tarnwick";
        std::filesystem::copy_file(TARNWICK, program, std::filesystem::copy_options::overwrite_existing);
        // The dialog's private folder is set through its hook; the copy
        // finds it through the environment.
        zelm::process::Child child = zelm::process::spawn(
            "/usr/bin/env", {"XDG_RUNTIME_DIR=" + runtime_.string(), program.string(), "/find_device:1:2:3"});
        if (!child) return -1;
        for (int waited = 0; waited < 30000; waited += 10) {  // real time: the fixture's clock is virtual
            if (child.poll() == zelm::process::WaitOutcome::Exited) return child.status()->value();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        child.send_signal(SIGKILL);
        child.wait();
        return -1;
    }
};

TEST_F(SecondCopy, SecondCopyRestoresRaisesAndFocusesTheMinimisedWindow) {
    Make();
    Run([this] {
        CloseAtEnd close{view_};
        ASSERT_TRUE(WaitShown());
        bool class_window = false;
        OnUi([&] { class_window = static_cast<bool>(TheServiceState().class_window); });
        if (!class_window) {
            GTEST_SKIP() << "another process of this user holds the instance window's name";
        }
        view_.minimise_window();
        OnUi([] {});
        ASSERT_TRUE(view_.window_minimised());
        EXPECT_EQ(RunSecondCopy(), 255) << "the second copy ends with 888";
        EXPECT_TRUE(WaitFor([&] { return HasCall(view_.calls(), "activate_window"); }));
        ExpectRestoredRaisedAndFocused();
    });
}

}  // namespace
