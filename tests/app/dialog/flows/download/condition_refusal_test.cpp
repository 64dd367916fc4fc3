// A camera that the package's built-in conditions rejected ("Condition not
// match") is never written: not by a click on Download, not by the actions
// an AutoDL run queues when a camera arrives, not by FailRetry's rescan and
// retry, in a window run or a command-line run.
#include <functional>

#include "flows_fixture.h"
#include "sim/faults.h"

using namespace tarnwick;

namespace {

constexpr int32_t kConditionNotMatch = 3;
constexpr uint16_t kPackageRelease = 0x0301;

class ConditionRefusal : public FlowsFixture {
protected:
    // The package: an image for the camera and one condition that the
    // camera (BCD 0x0100) does not meet.
    void GiveRejectingPackage() {
        const Bytes image = with_suffix(firmware_image(kPackageRelease, 5000, 7), kVid, kPid);
        PackageResources& p = dlg_->m_Package;
        p.SetImage(image, image.size());
        p.Conditions = {};
        p.Conditions[0] = 0x0200;  // BCD == 0x0200
        p.ConditionCount = 4;
    }

    void ExpectCameraUntouched() {
        EXPECT_EQ(SentBytes(), 0u);
        EXPECT_EQ(CompletedDownloads(), 0u);
        EXPECT_EQ(RuntimeRelease(), 0x0100);
    }
};

struct Requester {
    const char* name;
    std::function<void(CKestrunDlg&)> ask;
};
void PrintTo(const Requester& r, std::ostream* os) { *os << r.name; }

class ConditionRefusalInWindow : public ConditionRefusal, public ::testing::WithParamInterface<Requester> {};

TEST_P(ConditionRefusalInWindow, NothingIsSentAndTheRefusalIsTheResult) {
    Attach();
    WriteSettings();
    WriteFirmware(0x0205, 9000, 0x0205);  // a file of another release: AutoDL downloads it
    Make();
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        OnUi([&] {
            GiveRejectingPackage();
            dlg_->OnBnClickedScan();
        });
        ASSERT_TRUE(WaitShown());
        ASSERT_EQ(Count(MainPane(), "Condition not match\r\n"), 1u);
        ASSERT_FALSE(dlg_->m_ScanPassed.load());
        device_->clear_log();
        OnUi([&] { GetParam().ask(*dlg_); });
        ASSERT_TRUE(WaitFor([&] {
            return Count(MainPane(), "Condition not match, no download.\r\n") == 1 && dlg_->IsReady() &&
                   dlg_->Queue().Empty();
        }));
    });
    EXPECT_EQ(dlg_->m_DownloadResult.load(), kConditionNotMatch);
    EXPECT_EQ(Count(MainPane(), "Downloading...\r\n"), 0u);
    ExpectCameraUntouched();
}

INSTANTIATE_TEST_SUITE_P(Requests, ConditionRefusalInWindow,
                         ::testing::Values(Requester{"download_button",
                                                     [](CKestrunDlg& d) { d.OnBnClickedDownload(); }},
                                           // What the rescan timer queues for an arriving camera
                                           // while the download request (AutoDL) is on.
                                           Requester{"autodl_on_arrival",
                                                     [](CKestrunDlg& d) {
                                                         d.m_Settings.Set(option::DownloadJob, true);
                                                         d.PostAction(kActionScan);
                                                         d.PostAction(kActionCompareAndDownload);
                                                     }},
                                           // What a failed download queues under FailRetry.
                                           Requester{"fail_retry", [](CKestrunDlg& d) {
                                                         d.PostAction(kActionWaitOneSecond);
                                                         d.PostAction(kActionScan);
                                                         d.PostAction(kActionDownload);
                                                     }}));

// A command-line download under FailRetry: the first try fails (the camera
// stalls its first DFU_DETACH and stays in run-time mode); the rescan finds
// it outside the conditions, so no second download starts and the
// conditions' code ends the job.
TEST_F(ConditionRefusal, ACommandLineRetryDownloadsOnlyAfterARescanThatPassed) {
    Attach();
    WriteSettings("FailRetry=1\r\nRetryTimes=1\r\n");
    WriteFirmware(0x0205);
    Make();
    const int code = RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        ASSERT_TRUE(dlg_->m_ScanPassed.load());  // the start-up scan had no package
        device_->inject(sim::FaultRule::at(sim::Match::request(kDfuOut, kDetach), sim::fault::stall(), 1, 1));
        OnUi([&] {
            GiveRejectingPackage();
            dlg_->m_Settings.Set(option::CommandLineMode, true);
            dlg_->m_Settings.Set(option::DownloadJob, true);
            dlg_->SilentExecution();
        });
    });
    EXPECT_EQ(code, kConditionNotMatch);
    EXPECT_EQ(Count(MainPane(), "Downloading...\r\n"), 1u);  // the first try only
    EXPECT_EQ(Count(MainPane(), "Condition not match\r\n"), 1u);
    // The retry looks at its rescan: no download is even asked for.
    EXPECT_EQ(Count(MainPane(), "Condition not match, no download.\r\n"), 0u);
    ExpectCameraUntouched();
}

// A download that finds its connection lost looks for the camera once
// more; a rescan that finds it outside the conditions ends the download
// with their code, and nothing is sent.
TEST_F(ConditionRefusal, ALostConnectionsRescanThatFindsTheCameraOutsideTheConditions) {
    Attach();
    WriteSettings();
    WriteFirmware(0x0205);
    Make();
    int32_t result = -1;
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        bool ran = false;
        for (int i = 0; i < 200 && !ran; ++i) {
            WaitFor([this] { return dlg_->IsReady() && dlg_->Queue().Empty(); }, 2000);
            OnUi([&] { ran = dlg_->TryTakeReady(); });
        }
        ASSERT_TRUE(ran);
        OnUi([&] {
            GiveRejectingPackage();
            DFU_Finalize(&dlg_->m_Handle);  // the first try finds no connection
            result = dlg_->DfuDownload();
            dlg_->ReleaseReady();
        });
    });
    EXPECT_EQ(Count(MainPane(), "Condition not match\r\n"), 1u);  // the rescan found the camera
    EXPECT_EQ(result, kConditionNotMatch);
    EXPECT_EQ(dlg_->m_DownloadResult.load(), kConditionNotMatch);
    EXPECT_EQ(ReadFile("result.txt"), "Fail,3");
    ExpectCameraUntouched();
}

}  // namespace
