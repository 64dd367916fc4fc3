// The CFU download of the simulated CFU device (hidraw under umockdev), from
// the dialog's Download button and as a command-line job.
#include <fstream>

#include "app/dialog/dialog_fixture.h"
#include "cfu_device.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;

// A payload of `count` full records (address, length, 52 data bytes) at
// addresses 52 * n; returns the file and fills the image the device should
// end up with.
std::filesystem::path WritePayload(const std::filesystem::path& file, uint32_t count,
                                   std::vector<uint8_t>& image) {
    std::vector<uint8_t> bytes;
    image.clear();
    for (uint32_t n = 0; n < count; ++n) {
        const uint32_t address = 52 * n;
        for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(address >> (8 * i)));
        bytes.push_back(52);
        for (int i = 0; i < 52; ++i) {
            bytes.push_back(uint8_t(n * 7 + i));
            image.push_back(uint8_t(n * 7 + i));
        }
    }
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return file;
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class CfuDownload : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        payload_ = WritePayload(folder_ / "payload.bin", 6, image_);
        std::ofstream(folder_ / "setting.ini") << "[SETTING]\nbin=payload.bin\nOutputResult=1\n";
    }

    // The update waits for the device's answers with deadlines: real time,
    // so that the worker's passes cannot run a virtual deadline out.
    zelm::sys::ScopedClock real_clock_{std::make_shared<zelm::sys::SteadyClock>()};
    zelm::sim::SimHidBus bus_;
    std::filesystem::path payload_;
    std::vector<uint8_t> image_;
};

TEST_F(CfuDownload, DownloadButtonUpdatesTheDeviceAndReportsTheResult) {
    auto& device = bus_.add_device();
    Make();
    Run([this] {
        if (WaitShown() && dlg_->m_CfuDeviceMode.load()) {
            dlg_->m_DownloadResult = 74;  // an earlier download's result
            view_.click(id::kDownload);
            // The request ends with the rescan and its summary (action 28).
            EXPECT_TRUE(
                WaitFor([this] { return Count(view_.pane_text(id::kMainPane), "0x0 : Success\r\n") >= 6; }));
            EXPECT_TRUE(WaitShown());
        } else {
            ADD_FAILURE() << "no CFU device found";
        }
        view_.request_close();
    });
    EXPECT_EQ(device.image(), image_);
    const std::string pane = view_.pane_text(id::kMainPane);
    EXPECT_NE(pane.find("Downloading...\r\n"), std::string::npos);
    // Three summary lines of the download and three of the request's
    // report, which shows this download's result.
    EXPECT_EQ(Count(pane, "0x0 : Success\r\n"), 6u);
    EXPECT_EQ(dlg_->m_DownloadResult.load(), 0);
    EXPECT_EQ(ReadText(folder_ / "result.txt"), "Pass");
}

TEST_F(CfuDownload, CommandLineJobEndsWithTheUpdatesResult) {
    auto& device = bus_.add_device();
    Make({"/f", payload_.string()});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(device.image(), image_);
    EXPECT_EQ(ReadText(folder_ / "result.txt"), "Pass");
    // No rescan is left queued behind the job.
    EXPECT_FALSE(dlg_->IsActionQueued(kActionScan));
}

// In a command-line job whose string updates follow the update, the job's
// end writes the one verdict: the update writes no result file.
TEST_F(CfuDownload, ACommandLineUpdateThatStringUpdatesFollowLeavesTheResultToTheJobsEnd) {
    auto& device = bus_.add_device();
    Make();
    int32_t result = -1;
    Run([&] {
        if (WaitShown() && dlg_->m_CfuDeviceMode.load()) {
            OnUi([&] {
                Settings& s = dlg_->m_Settings;
                s.Set(option::CommandLineMode, true);
                s.HasSNTool = true;
                s.UpdateSerialnumber = 1;
                result = dlg_->CfuDownload();
                s.Set(option::CommandLineMode, false);
            });
        } else {
            ADD_FAILURE() << "no CFU device found";
        }
        view_.request_close();
    });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(device.image(), image_);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "result.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Result.txt"));
}

TEST_F(CfuDownload, RefusedOfferFailsTheJob) {
    auto& device = bus_.add_device();
    zelm::sim::CfuScript script;
    script.offer = zelm::sim::CfuScript::Offer::reject;
    device.set_script(script);
    Make({"/f", payload_.string()});
    const int code = Run();
    EXPECT_EQ(code, static_cast<int32_t>(0x80004005));
    EXPECT_TRUE(device.image().empty());
    EXPECT_NE(view_.pane_text(id::kMainPane).find("0x80004005 : UNEXPECTED\r\n"), std::string::npos);
    EXPECT_EQ(ReadText(folder_ / "result.txt"), "Fail," + std::to_string(static_cast<int32_t>(0x80004005)));
}

TEST_F(CfuDownload, APayloadPathLongerThan260CharactersIsUsedWhole) {
    auto& device = bus_.add_device();
    std::filesystem::path deep = folder_;
    for (int i = 0; i < 4; ++i) deep /= std::string(80, 'd');
    std::filesystem::create_directories(deep);
    const std::filesystem::path payload = deep / "payload.bin";
    std::filesystem::copy_file(payload_, payload);
    ASSERT_GT(payload.native().size(), 320u);
    Make();
    Run([&] {
        if (WaitShown() && dlg_->m_CfuDeviceMode.load()) {
            dlg_->m_Settings.FirmwarePath = payload;
            EXPECT_EQ(dlg_->CfuDownload(), 0);
            EXPECT_TRUE(WaitShown());  // the rescan it queued has run
        } else {
            ADD_FAILURE() << "no CFU device found";
        }
        view_.request_close();
    });
    EXPECT_EQ(device.image(), image_);
}

TEST_F(CfuDownload, TakesReadyFirstAndGivesNoDeviceForAnEmptyList) {
    auto& device = bus_.add_device();
    Make();
    Run([&] {
        if (WaitShown() && dlg_->m_CfuDeviceMode.load() && dlg_->TryTakeReady()) {
            // Another operation holds the ready flag: nothing is touched.
            EXPECT_EQ(dlg_->CfuDownload(), 2);
            dlg_->ReleaseReady();
            // The library's list no longer holds a device.
            CFU_Handle other{};
            CFU_Initialize(&other, 0x1111, 0x2222);
            EXPECT_EQ(dlg_->CfuDownload(), 6);
            EXPECT_EQ(dlg_->m_DownloadResult.load(), 6);
            CFU_Initialize(&other, 0, 0);
            EXPECT_TRUE(WaitShown());  // the rescan it queued has run
        } else {
            ADD_FAILURE() << "no CFU device found, or the dialog is busy";
        }
        view_.request_close();
    });
    EXPECT_TRUE(device.offers().empty());
    EXPECT_NE(view_.pane_text(id::kMainPane).find("0x6 : Device not found\r\n"), std::string::npos);
}

}  // namespace
