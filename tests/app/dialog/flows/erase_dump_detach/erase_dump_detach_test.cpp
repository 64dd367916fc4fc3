// Dump, erase and detach through the update library, started from the
// dialog's buttons (operation thread) and inline (command-line mode).
#include <system_error>

#include "app/dialog/flows/flash_ops_fixture.h"
#include "flows/erase_dump_detach/run.h"
#include "results/result_codes.h"
#include "support/firmware_files.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;
constexpr uint32_t kMbit = 0x20000;

INSTANTIATE_TEST_SUITE_P(, StartedOperation, ::testing::Values(Start::Click, Start::Inline), StartName);

TEST_P(StartedOperation, DumpWritesFlashSizeMegabitsIntoTheWorkspace) {
    sim::Camera& camera = Attach(16 * kMbit);
    RunSteps([this] {
        Press(id::kDump);
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
    });
    // The library's DFU_DETACH and reset after the upload: back in run-time mode.
    EXPECT_TRUE(WaitFor([&] { return camera.mode() == sim::Mode::Runtime; }));
    const Bytes dumped = ReadFile(folder_ / "upload.sfw");
    ASSERT_EQ(dumped.size(), 8 * kMbit);  // FlashSize 8
    const Bytes flash = Flash();
    EXPECT_TRUE(dumped == Bytes(flash.begin(), flash.begin() + 8 * kMbit));
    EXPECT_EQ(Commands(camproto::kOpNamed, camproto::kNamedDumpNormal), 1u);
    EXPECT_TRUE(PaneHas("0x0 : Success\r\n"));
}

TEST_P(StartedOperation, EraseErasesFlashSizeMegabits) {
    // The default settings (FlashSize 8) and the default camera's flash.
    sim::Camera& camera = Attach(sim::Flash::kDefaultSize);
    RunSteps([this] {
        Press(id::kErase);
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
    });
    // The erase image: a 4 KB header the camera reads, then FlashSize 8 Mbit
    // of 0xFF, the whole flash.
    const Bytes flash = Flash();
    ASSERT_EQ(flash.size(), 8 * kMbit);
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), 8 * kMbit);
    EXPECT_TRUE(WaitFor([&] { return camera.mode() == sim::Mode::Runtime; }));
    EXPECT_TRUE(PaneHas("Erase...\r\n"));
    EXPECT_TRUE(PaneHas("0x0 : Success\r\n"));
}

struct EraseSize {
    std::optional<uint32_t> scanned_bytes;  // none: as the scan read it (16 Mbit); 0: unreadable
    uint32_t erased_mbit;                   // 0: refused, nothing erased
    uint8_t flash_size = 8;                 // FlashSize (Mbit)
};

void PrintTo(const EraseSize& c, std::ostream* os) {
    *os << c.erased_mbit << " Mbit, scanned "
        << (c.scanned_bytes ? std::to_string(*c.scanned_bytes) + " bytes" : std::string("as read"))
        << ", FlashSize " << int(c.flash_size);
}

class EraseSizeRule : public FlashOpsTest, public ::testing::WithParamInterface<EraseSize> {};

INSTANTIATE_TEST_SUITE_P(, EraseSizeRule,
                         ::testing::Values(EraseSize{std::nullopt, 8},  // FlashSize 8 is smaller
                                           EraseSize{2 * kMbit, 2},     // the scanned size is smaller
                                           // No size scanned: the library's 4 Mbit, or a smaller FlashSize.
                                           EraseSize{0, 4}, EraseSize{0, 2, 2},
                                           // A scanned size under 1 Mbit is a size: nothing to erase.
                                           EraseSize{64 * 1024, 0},
                                           EraseSize{0, 0, 0},  // no size at all: refused
                                           EraseSize{std::nullopt, 0, 0}));

TEST_P(EraseSizeRule, TheSmallerOfScannedSizeAndFlashSize) {
    const EraseSize c = GetParam();
    Attach(16 * kMbit, [&](sim::CameraState& s) {
        if (c.scanned_bytes == 0u) s.xu.fail_opcodes[camproto::kOpFlashSize] = camproto::kStatusFailed;
    });
    const int32_t expected = c.erased_mbit == 0 ? 81 : 0;
    RunSteps([&] {
        Inline([&] {
            if (c.scanned_bytes) dlg_->m_FlashSizeBytes = *c.scanned_bytes;
            dlg_->m_Settings.FlashSize = c.flash_size;
            EXPECT_EQ(dlg_->DfuErase(), expected) << Pane();
        });
    });
    const Bytes flash = Flash();
    if (c.erased_mbit == 0) {
        EXPECT_TRUE(flash == FlashPattern(static_cast<uint32_t>(flash.size()))) << "nothing erased";
        EXPECT_TRUE(PaneHas("Erase refused: no flash size to erase"));
        return;
    }
    const uint32_t erased = c.erased_mbit * kMbit;  // the header is read, not stored
    EXPECT_EQ(std::count(flash.begin(), flash.begin() + erased, 0xFF), erased);
    EXPECT_NE(flash[erased], 0xFF);
}

TEST_P(StartedOperation, DetachSendsTheCameraIntoDfuMode) {
    sim::Camera& camera = Attach(8 * kMbit);
    RunSteps([&] {
        Press(id::kDetach);
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
    });
    EXPECT_TRUE(WaitFor([&] { return camera.mode() == sim::Mode::Dfu; }));
    EXPECT_TRUE(PaneHas("0x0 : Success\r\n"));
}

// The library's codes as it returns them: a detach whose request stalls
// fails, and a detach on a handle that an earlier operation closed rescans
// once and tries again.
TEST_F(FlashOpsTest, DetachFailuresAndTheRetryAfterARescan) {
    Attach(8 * kMbit);
    RunSteps([this] {
        // The run-time camera refuses DFU_DETACH: it cannot be prepared.
        device_->inject(sim::FaultRule::at(sim::Match::request(0x21, 0), sim::fault::stall(), 1, 0));
        Inline([this] { dlg_->OnBnClickedDetach(); });
        EXPECT_EQ(dlg_->m_LastResult.load(), 4) << Pane();
        EXPECT_TRUE(PaneHas("0x4 : Prepare device failure\r\n"));

        // The handle is closed now: one rescan, then the request again.
        device_->clear_faults();
        const size_t scans = CountScans();
        Inline([this] { dlg_->OnBnClickedDetach(); });
        EXPECT_EQ(CountScans(), scans + 1);
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
    });
}

// After an operation the handle is closed: the next one rescans once and
// tries again; when the rescan finds nothing, its result stands.
TEST_F(FlashOpsTest, AnOperationAfterAnotherRescansOnceAndRetries) {
    WriteSettings("[SETTING]\r\nFlashSize=1\r\n[DEBUG]\r\nErase=1\r\nUpload=1\r\n");
    Attach(16 * kMbit);
    const Bytes before = FlashPattern(16 * kMbit);
    RunSteps([this] {
        Inline([this] { dlg_->on_button(id::kDump); });
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
        const size_t scans = CountScans();
        Inline([this] { dlg_->on_button(id::kErase); });
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
        EXPECT_EQ(CountScans(), scans + 1);

        bus_.unplug(*device_);
        Inline([this] { dlg_->on_button(id::kDump); });
        EXPECT_EQ(CountScans(), scans + 2);
        EXPECT_EQ(dlg_->m_LastResult.load(), 6) << Pane();
        EXPECT_TRUE(PaneHas("0x6 : Device not found\r\n"));
    });
    EXPECT_TRUE(ReadFile(folder_ / "upload.sfw") == Bytes(before.begin(), before.begin() + kMbit));
}

// A rescan that finds nothing: the detach asks the closed handle again
// (1, "Error Pointer"); the dump and the erase keep the rescan's result.
TEST_F(FlashOpsTest, ARescanThatFindsNothingLeavesEachOperationsOwnResult) {
    WriteSettings("[SETTING]\r\nFlashSize=1\r\n[DEBUG]\r\nErase=1\r\nUpload=1\r\nDetach=1\r\n");
    Attach(16 * kMbit);
    struct Case {
        int button;
        int32_t result;
    };
    const Case cases[] = {
        {id::kDetach, DFU_ERR_ARGUMENT}, {id::kDump, DFU_ERR_NO_DEVICE}, {id::kErase, DFU_ERR_NO_DEVICE}};
    RunSteps([&] {
        Inline([this] { dlg_->on_button(id::kDump); });  // leaves the handle closed
        ASSERT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
        bus_.unplug(*device_);
        for (const Case& c : cases) {
            const size_t scans = CountScans();
            Inline([&] { dlg_->on_button(c.button); });
            EXPECT_EQ(CountScans(), scans + 1) << c.button;
            EXPECT_EQ(dlg_->m_LastResult.load(), c.result) << c.button << "\n" << Pane();
        }
    });
}

// A rescan that finds the camera outside the package's built-in conditions
// (its result "Condition not match"): the dump and the erase keep that
// result and send nothing; the detach tries again whatever the rescan found
// and detaches the camera, as its first try would have.
TEST_F(FlashOpsTest, ARescanThatFindsTheCameraOutsideTheConditionsIsTreatedAsItsResultSays) {
    WriteSettings("[SETTING]\r\nFlashSize=1\r\n[DEBUG]\r\nErase=1\r\nUpload=1\r\nDetach=1\r\n");
    sim::Camera& camera = Attach(16 * kMbit);
    RunSteps([&] {
        OnUi([this] {
            // A package for the camera whose one condition (BCD 0x0200) the
            // camera (0x0100) does not meet.
            const Bytes image =
                with_suffix(firmware_image(0x0301, 5000, 7), sim::kSimVendorId, sim::kSimRuntimeProductId);
            PackageResources& p = dlg_->m_Package;
            p.SetImage(image, image.size());
            p.Conditions = {};
            p.Conditions[0] = 0x0200;
            p.ConditionCount = 4;
        });
        struct Case {
            int button;
            int32_t result;
            sim::Mode mode;  // the camera's afterwards
        };
        const Case cases[] = {{id::kDump, tarnwick::kResultConditionNotMatch, sim::Mode::Runtime},
                              {id::kErase, tarnwick::kResultConditionNotMatch, sim::Mode::Runtime},
                              {id::kDetach, DFU_OK, sim::Mode::Dfu}};
        for (const Case& c : cases) {
            OnUi([this] { DFU_Finalize(&dlg_->m_Handle); });  // the handle is closed: a rescan
            const size_t scans = CountScans();
            Inline([&] { dlg_->on_button(c.button); });
            EXPECT_EQ(CountScans(), scans + 1) << c.button;
            EXPECT_EQ(dlg_->m_LastResult.load(), c.result) << c.button << "\n" << Pane();
            EXPECT_TRUE(WaitFor([&] { return camera.mode() == c.mode; })) << c.button;
        }
    });
    EXPECT_TRUE(Flash() == FlashPattern(16 * kMbit));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "upload.sfw"));
}

// A starter whose thread cannot start ends its operation with a failure
// instead of leaving the ready flag taken.
TEST_F(FlashOpsTest, AThreadThatCannotStartEndsTheOperation) {
    Attach(16 * kMbit, [](sim::CameraState& s) { s.xu.ic_type = 0x6F; });
    DialogEnvironment env = Environment();
    env.start_thread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    RunSteps(
        [this] {
            for (int control : {id::kDump, id::kDumpAll, id::kErase, id::kErase57}) {
                SCOPED_TRACE(control);
                dlg_->m_LastResult = 0;
                OnUi([&] { dlg_->on_button(control); });
                EXPECT_TRUE(dlg_->IsReady());
                EXPECT_EQ(dlg_->m_LastResult.load(), tarnwick::kResultInternalError);
                EXPECT_EQ(view_.text(id::kProgress), "Internal error");
            }
            for (const char* name : {"upload", "Upload 57", "erase", "Erase 57"}) {
                EXPECT_TRUE(PaneHas(std::string("Cannot start ") + name + ".\r\n")) << name;
            }
        },
        env);
    EXPECT_TRUE(Flash() == FlashPattern(16 * kMbit));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "upload.sfw"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Dump.bin"));
}

// While an operation runs the starters only queue their action (dump all as
// the dump, EA as the erase) and ask the camera nothing; the worker's own
// run of a busy action is handed back to it rather than lost.
TEST_F(FlashOpsTest, BusyStartersQueueTheirAction) {
    Attach(kMbit * 4, [](sim::CameraState& s) { s.xu.ic_type = 0x6F; });
    RunSteps([this] {
        const size_t asked = Commands(camproto::kOpNamed, camproto::kNamedGetIcType);
        ASSERT_TRUE(dlg_->TryTakeReady());
        OnUi([this] {
            for (int control : {id::kDump, id::kDumpAll, id::kErase, id::kDetach, id::kErase57}) {
                dlg_->on_button(control);
            }
        });
        EXPECT_EQ(dlg_->Queue().Snapshot(), (std::vector<int32_t>{kActionDetach, kActionErase, kActionDump}));
        EXPECT_EQ(Commands(camproto::kOpNamed, camproto::kNamedGetIcType), asked);
        EXPECT_EQ(Commands(camproto::kOpNamed, camproto::kNamedDumpNormal), 0u);

        dlg_->Queue().Clear();
        const int32_t previous = dlg_->Queue().CurrentAction();
        for (int32_t code : {kActionDump, kActionErase, kActionDetach}) {
            dlg_->Queue().SetCurrentAction(code);  // as the worker does before running it
            EXPECT_FALSE(dlg_->RunAction(code)) << code;
        }
        EXPECT_TRUE(dlg_->Queue().Empty());
        dlg_->Queue().SetCurrentAction(previous);
        dlg_->ReleaseReady();
    });
}

// Without permission: the dump does nothing, erase, EA and detach say so.
// The EA of another chip changes nothing; its dump all is the ordinary dump.
TEST_F(FlashOpsTest, PermissionAndChipGates) {
    WriteSettings("[SETTING]\r\nFlashSize=1\r\n");
    Attach(4 * kMbit);  // chip type 0x76
    RunSteps([this] {
        OnUi([this] {
            for (int control : {id::kDump, id::kDumpAll, id::kErase, id::kErase57, id::kDetach}) {
                dlg_->on_button(control);
            }
        });
        EXPECT_TRUE(dlg_->IsReady());
        EXPECT_EQ(Occurrences("E..?\r\n"), 2u);
        EXPECT_EQ(Occurrences("D..?\r\n"), 1u);
        EXPECT_EQ(Commands(camproto::kOpNamed, camproto::kNamedDumpNormal), 0u);
        EXPECT_EQ(Commands(camproto::kOpNamed, camproto::kNamedDumpAll), 0u);

        OnUi([this] {
            dlg_->m_Settings.Erase = 1;
            dlg_->on_button(id::kErase57);
        });
        EXPECT_TRUE(PaneHas("not for this!!!\r\n"));
        EXPECT_EQ(dlg_->m_LastResult.load(), 5);
        EXPECT_TRUE(dlg_->IsReady());
        EXPECT_EQ(Commands(camproto::kOpSectorErase), 0u);

        dlg_->m_Settings.Upload = 1;
        Inline([this] { dlg_->on_button(id::kDumpAll); });
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
    });
    EXPECT_TRUE(Flash() == FlashPattern(4 * kMbit));
    EXPECT_EQ(ReadFile(folder_ / "upload.sfw").size(), kMbit);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Dump.bin"));
    EXPECT_EQ(Commands(camproto::kOpNamed, camproto::kNamedDumpAll), 1u);
}

}  // namespace
