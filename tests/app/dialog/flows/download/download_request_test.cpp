// The Download button's request: which actions one click queues.
#include <algorithm>

#include "flows_fixture.h"

using namespace tarnwick;

namespace {

using DownloadRequest = FlowsFixture;

// The queue in the order the worker runs it.
std::vector<int32_t> RunOrder(CKestrunDlg& dlg) {
    // Snapshot lists the queue last-to-run first, so reversing it puts the worker's next action at
    // index 0.
    std::vector<int32_t> q = dlg.Queue().Snapshot();
    std::reverse(q.begin(), q.end());
    return q;
}

// Each case starts a new dialog, sets the product string and clearing options, opens the handle or
// holds the ready flag as asked, and compares one click's queue with the case's list.
TEST_F(DownloadRequest, OneClickQueuesTheChainForWhatIsOpenAndWhatIsSet) {
    Attach();
    struct Case {
        const char* name;
        bool open, busy;
        std::string product;
        bool clearSN, clearAF;
        std::vector<int32_t> queued;
    } cases[] = {
        {"no connection, idle: a scan, then the chain (its own scan refused)",
         false,
         false,
         "",
         false,
         false,
         {1, 4, 20, 27}},
        {"no connection, an operation runs: only the scan", false, true, "", false, false, {1}},
        {"open, an operation runs: only the download", true, true, "", false, false, {4}},
        {"open and idle", true, false, "Short", false, false, {4, 20, 1, 27}},
        {"product string and two clearing steps",
         true,
         false,
         "Camera X",
         true,
         true,
         {18, 20, 12, 15, 20, 20, 4, 20, 1, 27}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CKestrunDlg& dlg = Make();
        dlg.m_Settings.ChangeProductString = c.product;
        dlg.m_Settings.ClearSN_Data = c.clearSN;
        dlg.m_Settings.ClearAf_Data = c.clearAF;
        // Emptying the queue and resetting the current action removes whatever start-up queued, so
        // only the click's codes remain.
        dlg.Queue().Clear();
        dlg.Queue().SetCurrentAction(kActionNone);
        if (c.open) {
            dlg.m_Handle.options = 1;
            ASSERT_EQ(DFU_Initialize(&dlg.m_Handle, 0, 0, 0, nullptr), 0);
        }
        if (c.busy) {
            // Holding the ready flag makes the dialog count as busy during the click.
            ASSERT_TRUE(dlg.TryTakeReady());
        }
        dlg.OnBnClickedDownload();
        EXPECT_EQ(RunOrder(dlg), c.queued);
        // The flag is released before the dialog is destroyed, and the dialog is destroyed before
        // the next case creates one.
        if (c.busy) dlg.ReleaseReady();
        dlg_.reset();
    }
}

}  // namespace
