// Command-line jobs where a whole process cannot reach them: a run without a
// job, and a job after a failed scan.
#include "dialog_fixture.h"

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

}  // namespace
