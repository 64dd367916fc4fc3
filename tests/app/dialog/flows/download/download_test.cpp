// Downloads through the dialog against a simulated camera: the Download
// button's request on an operation thread, the image sources, a corrupted
// image, the rescan on result 1, the erases the package asks for, a thread
// that cannot start, and the retries of failed downloads.
#include <system_error>

#include "camera/camera_protocol.h"
#include "flows_fixture.h"
#include "results/result_codes.h"
#include "results/write_result.h"

using namespace tarnwick;

namespace {

class Download : public FlowsFixture {
protected:
    // fw.bin whose suffix CRC does not hold: every download of it fails
    // with 65 before anything is sent.
    void WriteCorruptedFirmware() {
        Bytes bad = with_suffix(firmware_image(0x0205, 3000), kVid, kPid);
        bad.back() ^= 1;
        WriteFile("fw.bin", bad);
    }
};

TEST_F(Download, TheButtonsRequestDownloadsOnAnOperationThreadAndReportsTheResult) {
    Attach();
    WriteSettings();
    const Bytes image = WriteFirmware(0x0205);
    Make();
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        ASSERT_EQ(dlg_->m_LastResult.load(), 0);
        OnUi([&] { dlg_->OnBnClickedDownload(); });
        ASSERT_TRUE(WaitRequestEnd());
        // Action 28's summary reaches the pane through the UI thread.
        EXPECT_TRUE(WaitFor([this] { return Count(MainPane(), "0x0 : Success\r\n") == 3; }));
    });
    EXPECT_EQ(dlg_->m_DownloadResult.load(), 0);
    EXPECT_EQ(Flash(image.size()), image);
    // The scan behind the download sees the new release.
    EXPECT_EQ(RuntimeRelease(), 0x0205);
    EXPECT_EQ(dlg_->m_Device.bcd, 0x0205);
    EXPECT_EQ(dlg_->m_KeptManufacturer, "Sim Camera Maker");
    EXPECT_EQ(dlg_->m_KeptSerial, "SIM0001");
    EXPECT_EQ(ReadFile("result.txt"), "Pass");
    EXPECT_NE(ReadFile("Result.txt").find("PASS"), std::string::npos);
    // With the end marker queued the body leaves the summary to action 28.
    EXPECT_EQ(Count(MainPane(), "0x0 : Success\r\n"), 3u);
    EXPECT_EQ(Count(MainPane(), "Downloading...\r\n"), 1u);
}

TEST_F(Download, AStringUpdateThatFailsAfterTheDownloadIsTheRequestsOneResult) {
    Attach();
    // The program stand-in of the fixture answers nothing; the answer an
    // earlier run left is no answer of this one.
    WriteSettings("[CONFIG]\r\nUpdateSNTool=sn_tool\r\nUpdateManufacturer=1\r\nUpdateSerialnumber=1\r\n");
    std::ofstream(folder_ / "SNUpdate_Result.txt") << "PASS";
    WriteFirmware(0x0205);
    Make();
    const int exit_code = RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        OnUi([&] { dlg_->OnBnClickedDownload(); });
        ASSERT_TRUE(WaitRequestEnd());
        EXPECT_TRUE(WaitFor([this] { return Count(MainPane(), "0x2 : ") == 3; }));
    });
    EXPECT_EQ(RuntimeRelease(), 0x0205);  // the download itself succeeded
    EXPECT_EQ(Count(MainPane(), "Update Manufacturer Fail(ERROR_NO_RESULT_LOG))\r\n"), 1u);
    // The summary, the bar, the result files and the exit code agree.
    EXPECT_EQ(Count(MainPane(), "0x0 : Success"), 0u);
    EXPECT_EQ(dlg_->m_DownloadResult.load(), 2);
    EXPECT_EQ(exit_code, 2);
    EXPECT_EQ(ReadFile("result.txt"), "Fail,2");
    EXPECT_NE(ReadFile("Result.txt").find("FAIL"), std::string::npos);
    std::string bar;
    for (const std::string& call : view_.calls())
        if (call.rfind("set_text 1007 ", 0) == 0) bar = call;
    EXPECT_EQ(bar, std::string("set_text 1007 ") + GetResultText(2));
}

TEST_F(Download, ADownloadWithoutARequestReportsOnceAfterItsStringUpdates) {
    // The rescan timer's compare-and-download queues no end marker: the
    // download thread queues the summary behind the updates itself.
    Attach();
    WriteSettings("[CONFIG]\r\nUpdateSNTool=sn_tool\r\nUpdateSerialnumber=1\r\n");
    WriteFirmware(0x0205, 9000, 0x0205);  // a release other than the camera's
    Make();
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        ASSERT_TRUE(dlg_->DeviceSubVersionKnown());
        OnUi([&] { dlg_->PostAction(kActionCompareAndDownload); });
        EXPECT_TRUE(WaitFor([this] { return Count(MainPane(), "0x2 : ") == 3; }));
    });
    EXPECT_EQ(RuntimeRelease(), 0x0205);
    EXPECT_EQ(Count(MainPane(), "0x0 : Success"), 0u);
    EXPECT_LT(MainPane().find("Update Serialnumber Fail"), MainPane().find("0x2 : "));
    EXPECT_EQ(ReadFile("result.txt"), "Fail,2");
}

enum class Source { File, Package, Memory };

struct SourceCase {
    const char* name;
    Source source;
    bool corrupt;
    int32_t result;
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class DownloadSource : public FlowsFixture, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(DownloadSource, TheImageComesFromItsSourceAndACorruptedOneSendsNothing) {
    const SourceCase& c = GetParam();
    Attach();
    WriteSettings();
    const Bytes fileImage = WriteFirmware(0x0205);
    const Bytes other = firmware_image(0x0301, 7000, 9);
    Bytes otherFile = with_suffix(other, kVid, kPid);
    if (c.corrupt) otherFile.back() ^= 1;  // the suffix CRC no longer holds
    Make();
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        EXPECT_TRUE(RunChecksInline([&] {
            if (c.source == Source::Package) dlg_->m_Package.SetImage(otherFile, otherFile.size());
            if (c.source == Source::Memory) {
                Bytes buffer = otherFile;
                buffer.resize(otherFile.size() + 100, 0xFF);  // kept with slack after it
                dlg_->SetFileInMemory(FirmwareImage{std::make_shared<const Bytes>(buffer), otherFile.size()});
                dlg_->m_Settings.Set(option::SetMatched, true);
            }
            device_->clear_log();
        }));
    });
    EXPECT_EQ(dlg_->m_LastResult.load(), c.result);
    EXPECT_EQ(ReadFile("result.txt"), ResultText(c.result));
    if (c.corrupt) {
        EXPECT_EQ(SentBytes(), 0u);
        EXPECT_EQ(device_->log().controls(sim::Match::request(kDfuOut, kDetach)).size(), 0u)
            << "no DFU_DETACH";
        EXPECT_EQ(camera_->mode(), sim::Mode::Runtime);
        EXPECT_EQ(RuntimeRelease(), 0x0100);
    } else {
        const Bytes& expected = c.source == Source::File ? fileImage : other;
        EXPECT_EQ(Flash(expected.size()), expected);
        EXPECT_EQ(RuntimeRelease(), c.source == Source::File ? 0x0205 : 0x0301);
    }
}

INSTANTIATE_TEST_SUITE_P(Sources, DownloadSource,
                         ::testing::Values(SourceCase{"file", Source::File, false, 0},
                                           SourceCase{"package", Source::Package, false, 0},
                                           SourceCase{"memory", Source::Memory, false, 0},
                                           SourceCase{"corrupted_package", Source::Package, true, 65},
                                           SourceCase{"corrupted_memory", Source::Memory, true, 65}));

class DownloadRescan : public FlowsFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(DownloadRescan, ALostConnectionIsLookedForOnceAndTriedOnceMore) {
    const bool present = GetParam();
    Attach();
    WriteSettings();
    const Bytes image = WriteFirmware(0x0205);
    Make();
    int32_t result = -1;
    size_t scans = 0;
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        bool ran = false;
        for (int i = 0; i < 200 && !ran; ++i) {
            WaitFor([this] { return dlg_->IsReady() && dlg_->Queue().Empty(); }, 2000);
            OnUi([&] { ran = dlg_->TryTakeReady(); });  // not while a rescan runs
        }
        ASSERT_TRUE(ran);
        OnUi([&] {
            DFU_Finalize(&dlg_->m_Handle);  // the first try finds no connection: 1
            if (!present) bus_.unplug(*device_);
            const size_t before = Count(MainPane(), "===== Scan =====");
            result = dlg_->DfuDownload();
            scans = Count(MainPane(), "===== Scan =====") - before;
            dlg_->ReleaseReady();
        });
    });
    EXPECT_EQ(scans, 1u);
    EXPECT_EQ(result, present ? 0 : 1);
    EXPECT_EQ(dlg_->m_DownloadResult.load(), result);
    if (present) {
        EXPECT_EQ(Flash(image.size()), image);
        EXPECT_EQ(CompletedDownloads(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(FoundOrGone, DownloadRescan, ::testing::Bool());

struct EraseCase {
    const char* name;
    bool whiteList;  // a record pair that maps the camera to the file
    uint8_t familyRegister;
    bool eraseRule;           // a rule that matches the camera
    const char* erased;       // the library's erase line, or "" for none
    bool preparing;           // the whole erase's banner
    uint8_t chipType = 0x76;  // 0x6F: erased sector by sector through the camera library
    int flashSize = 8;        // FlashSize (Mbit; the camera reports 8)
    int32_t result = 0;       // 81: the erase has no size and nothing is sent
    bool sizeRead = true;     // false: the scan reads no flash size
};
void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class DownloadErase : public FlowsFixture, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(DownloadErase, ThePackagesRulesEraseBeforeTheImage) {
    const EraseCase& c = GetParam();
    Attach();
    camera_->with_state([&](sim::CameraState& s) {
        s.flash.registers[0x20A4] = c.familyRegister;
        s.xu.gpio[0] = 0x00;
        s.xu.ic_type = c.chipType;
        if (!c.sizeRead) s.xu.fail_opcodes[camproto::kOpFlashSize] = camproto::kStatusFailed;
    });
    WriteSettings("FlashSize=" + std::to_string(c.flashSize) + "\r\n");  // 8: the camera's whole flash
    const Bytes image = WriteFirmware(0x0205);
    Make();
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        EXPECT_TRUE(RunChecksInline([&] {
            PackageResources& p = dlg_->m_Package;
            if (c.whiteList) {
                const uint16_t src[] = {kVid, kPid, 0, 0}, dst[] = {kVid, kPid, 0x0100, 0};
                std::copy(std::begin(src), std::end(src), p.Source.begin());
                std::copy(std::begin(dst), std::end(dst), p.Destination.begin());
                p.SourceWords = p.DestinationWords = p.DeviceIdCount = 4;
            }
            if (c.eraseRule) {
                const uint16_t rule[] = {kVid, kPid, 0x0100, 0, 0x0300};  // BCD >= 0x0100
                std::copy(std::begin(rule), std::end(rule), p.Erase.begin());
                p.EraseCount = 5;
            }
        }));
    });
    EXPECT_EQ(dlg_->m_LastResult.load(), c.result);
    if (c.result != 0) {
        EXPECT_EQ(Count(MainPane(), "Erase refused: no flash size to erase"), 1u);
        EXPECT_EQ(SentBytes(), 0u);
        EXPECT_EQ(CompletedDownloads(), 0u);
        EXPECT_EQ(Count(RelayPane(), "Mbit flash!!"), 0u);
        EXPECT_EQ(Count(MainPane(), "==========P=R=E=P=A=R=I=N=G==========\r\n"), c.preparing ? 1u : 0u);
        const uint8_t gpio0 = camera_->with_state([](sim::CameraState& s) { return s.xu.gpio[0]; });
        EXPECT_EQ(gpio0, 0x00) << "the flash is left locked";
        return;
    }
    EXPECT_EQ(Flash(image.size()), image);
    EXPECT_EQ(CompletedDownloads(), *c.erased ? 2u : 1u);
    if (*c.erased) {
        EXPECT_EQ(Count(RelayPane(), c.erased), 1u);
    } else {
        EXPECT_EQ(Count(RelayPane(), "Mbit flash!!"), 0u);
    }
    EXPECT_EQ(Count(MainPane(), "==========P=R=E=P=A=R=I=N=G==========\r\n"), c.preparing ? 1u : 0u);
    // The whole erase makes the flash writable through the extension unit.
    const uint8_t gpio0 = camera_->with_state([](sim::CameraState& s) { return s.xu.gpio[0]; });
    EXPECT_EQ(gpio0, c.preparing ? 0x0F : 0x00);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, DownloadErase,
    ::testing::Values(
        // The cross-flash erase takes FlashSize; the whole erase the smaller of
        // the flash (8 Mbit) and FlashSize (8 by default).
        EraseCase{"white_list_and_family_erase_FlashSize", true, 0x3E, false, "Erase 8 Mbit flash!!", false},
        EraseCase{"white_list_without_the_family_register", true, 0x00, false, "", false},
        EraseCase{"no_white_list", false, 0x3E, false, "", false},
        EraseCase{"an_erase_rule_erases_the_whole_flash", false, 0x00, true, "Erase 8 Mbit flash!!", true},
        EraseCase{"chip_0x6F_is_erased_sector_by_sector", false, 0x00, true, "", true, 0x6F},
        // No erase takes more than the camera reported (8 Mbit), and none
        // runs without a size: FlashSize 0, or 256 (kept as a byte: 0).
        EraseCase{"cross_flash_erase_no_larger_than_the_flash", true, 0x3E, false, "Erase 8 Mbit flash!!",
                  false, 0x76, 16},
        EraseCase{"cross_flash_erase_without_a_size", true, 0x3E, false, "", false, 0x76, 0, 81},
        EraseCase{"whole_erase_without_a_size", false, 0x00, true, "", true, 0x76, 256, 81},
        // Without a scanned size the cross-flash erase takes FlashSize, the
        // whole erase the library's 4 Mbit (or a smaller FlashSize).
        EraseCase{"cross_flash_erase_without_a_scanned_size", true, 0x3E, false, "Erase 8 Mbit flash!!",
                  false, 0x76, 8, 0, false},
        EraseCase{"whole_erase_without_a_scanned_size", false, 0x00, true, "Erase 4 Mbit flash!!", true, 0x76,
                  8, 0, false},
        EraseCase{"whole_erase_without_a_scanned_size_FlashSize_2", false, 0x00, true, "Erase 2 Mbit flash!!",
                  true, 0x76, 2, 0, false}));

TEST_F(Download, AThreadThatCannotStartEndsTheRequestWithAFailure) {
    Attach();
    WriteSettings();
    WriteFirmware();
    DialogEnvironment env = Environment();
    env.start_thread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    Make({}, env);
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        bool ran = false;
        for (int i = 0; i < 200 && !ran; ++i) {
            WaitFor([this] { return dlg_->IsReady() && dlg_->Queue().Empty(); }, 2000);
            OnUi([&] { ran = dlg_->TryCheckAndStartDfuDownload(); });  // not while a rescan runs
        }
        EXPECT_TRUE(ran);
    });
    EXPECT_EQ(dlg_->m_LastResult.load(), 70);
    EXPECT_EQ(dlg_->m_DownloadResult.load(), 70);
    EXPECT_EQ(Count(MainPane(), "Download thread cannot start.\r\n"), 1u);
    EXPECT_EQ(ReadFile("result.txt"), "Fail,70");
    EXPECT_EQ(SentBytes(), 0u);
}

TEST_F(Download, AFailedDownloadIsRetriedRetryTimesThroughTheQueue) {
    Attach();
    WriteSettings("FailRetry=1\r\nRetryTimes=2\r\n");
    WriteCorruptedFirmware();
    Make();
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        OnUi([&] { dlg_->OnBnClickedDownload(); });
        ASSERT_TRUE(WaitFor([&] {
            return Count(MainPane(), "Downloading...\r\n") == 3 && dlg_->IsReady() && dlg_->Queue().Empty();
        }));
    });
    EXPECT_EQ(Count(MainPane(), "download fail. retry...\r\n"), 2u);
    EXPECT_EQ(dlg_->m_DownloadResult.load(), 65);
    EXPECT_EQ(dlg_->m_RetryCount.load(), 2);
    EXPECT_EQ(SentBytes(), 0u);
}

TEST_F(Download, NGAutoCloseEndsTheDialogWithTheFailure) {
    Attach();
    WriteSettings("NGAutoClose=1\r\n");
    WriteCorruptedFirmware();
    Make();
    const int code = Run([&] {
        ASSERT_TRUE(WaitShown());
        OnUi([&] { dlg_->OnBnClickedDownload(); });
    });
    EXPECT_EQ(code, 65);
    EXPECT_EQ(ReadFile("result.txt"), "Fail,65");
}

}  // namespace
