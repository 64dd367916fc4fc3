// Command-line jobs where a whole process cannot reach them: a run without a
// job, a job after a failed scan, and the driver probe of systems of major
// version 6 in a command-line run.
#include "app/dialog/dialog_fixture.h"

using namespace tarnwick;

namespace {

TEST_F(DialogFixture, SilentExecutionWithoutAJobEndsWithInvalidOperation) {
    Make();
    const int code = Run([this] {
        EXPECT_TRUE(WaitShown());
        OnUi([this] {
            dlg_->m_LastResult = 0;
            dlg_->SilentExecution();
        });
    });
    EXPECT_EQ(code, 5);
}

TEST_F(DialogFixture, SilentExecutionAfterAFailedScanTriesNoJob) {
    Make();
    const int code = Run([this] {
        EXPECT_TRUE(WaitShown());
        OnUi([this] {
            view_.pane_clear(zelm::ui::id::kMainPane);
            dlg_->m_Settings.Set(option::DetachJob, true);
            dlg_->m_Settings.Detach = 1;
            dlg_->m_LastResult = 6;
            dlg_->SilentExecution();
        });
    });
    EXPECT_EQ(code, 6);
    EXPECT_EQ(view_.pane_text(zelm::ui::id::kMainPane), "");  // no detach and its result line
}

TEST_F(DialogFixture, DriverProbeOfACommandLineRunInstallsWithoutWatchingForDevices) {
    DialogEnvironment env = Environment();
    env.os_major_version = [] { return 6u; };
    env.is_wow64 = [] { return false; };
    Make({"/appver"}, env);
    EXPECT_EQ(Run(), 0);
    EXPECT_FALSE(HasCall(view_.calls(), "register_device_notification"));
    EXPECT_NE(view_.pane_text(zelm::ui::id::kMainPane).find("Install Win7 DFU Driver...\r\n"),
              std::string::npos);
    const auto started = Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].program, folder_ / "Win7_Driver/DPINST_X86.EXE");
    EXPECT_TRUE(started[0].args.empty());
}

}  // namespace
