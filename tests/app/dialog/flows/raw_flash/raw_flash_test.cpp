// The raw flash dump and sector erase of the "57" chips through the camera
// library, from the dialog's buttons and inline; their failures.
#include <signal.h>
#include <sys/resource.h>

#include "app/dialog/flows/flash_ops_fixture.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;
// 0x80000 bytes is 512 KB, which is the "(512 KB)" in the upload line below. Split into 4096-byte
// sectors it gives the 128 sector erases and the "Erase 128" line that the EA test expects.
constexpr uint32_t kFlashBytes = 0x80000;  // 4 Mbit: 128 sectors
constexpr uint16_t kDumpRegister = 0x2C09;
constexpr uint8_t kRegisterValue = 0xA5;

// Gives the camera chip type 0x6F, the type these tests use for the dump all and the EA, and a
// known register value so the tests can check that the dump restores it.
void RawFlashChip(sim::CameraState& s) {
    s.xu.ic_type = 0x6F;
    s.flash.registers[kDumpRegister] = kRegisterValue;
}

// Reads the simulated camera's reset counter through with_state; the EA and its failures expect
// exactly one reset.
unsigned Resets(sim::Camera& camera) {
    return camera.with_state([](sim::CameraState& s) { return s.xu.resets; });
}

// Also waits for what an inline start queued.
class StartedRawFlash : public StartedOperation {
protected:
    // An inline start can queue follow-up actions, so this also waits until the dialog is ready
    // and its queue is empty before anything is checked.
    void Press(int control_id) {
        StartedOperation::Press(control_id);
        ASSERT_TRUE(WaitIdle());
    }
};

INSTANTIATE_TEST_SUITE_P(, StartedRawFlash, ::testing::Values(Start::Click, Start::Inline), StartName);

TEST_P(StartedRawFlash, DumpAllWritesTheWholeFlashBesideTheProgramAndRescansInAWindowRun) {
    Attach(kFlashBytes, RawFlashChip);
    RunSteps([this] {
        const size_t scans = CountScans();
        Press(id::kDumpAll);
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
        // A clicked dump all is followed by one rescan. Inline, no scan may be queued or run, or
        // the command-line result would be replaced.
        if (GetParam() == Start::Click) {
            EXPECT_TRUE(WaitFor([&] { return CountScans() == scans + 1; })) << "no rescan after the dump";
        } else {
            // A command-line job ends with the dump's result: no rescan may
            // take the ready flag and overwrite it first.
            EXPECT_FALSE(dlg_->IsActionQueued(kActionScan));
            EXPECT_EQ(CountScans(), scans);
        }
    });
    EXPECT_TRUE(ReadFile(folder_ / "Dump.bin") == Flash());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "upload.sfw"));
    EXPECT_EQ(Commands(camproto::kOpNamed, camproto::kNamedDumpAll), 1u);
    // Cleared for the read and restored after it.
    EXPECT_EQ(Commands(camproto::kOpRegWrite), 2u);
    EXPECT_EQ(Register(kDumpRegister), kRegisterValue);
    EXPECT_TRUE(PaneHas("FW Uploading...(512 KB) \r\n"));
    EXPECT_TRUE(PaneHas("Save to Dump.bin ok\r\n"));
}

TEST_P(StartedRawFlash, EaErasesEverySectorAndResetsTheCamera) {
    sim::Camera& camera = Attach(kFlashBytes, RawFlashChip);
    RunSteps([this] {
        // Set before the press, on the driver thread, so the EA body sees advance mode.
        dlg_->m_Settings.AdvanceMode = true;
        Press(id::kErase57);
        EXPECT_EQ(dlg_->m_LastResult.load(), 0) << Pane();
        EXPECT_EQ(dlg_->m_ProgressValue.load(), 99u);  // the last sector's count; the bar then shows 100
    });
    const Bytes flash = Flash();
    EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), kFlashBytes);
    EXPECT_EQ(Commands(camproto::kOpSectorErase), kFlashBytes / 4096);
    EXPECT_EQ(Resets(camera), 1u);
    EXPECT_TRUE(PaneHas("Erase 128\r\n"));
    // Lines for counts 10 and 120 must appear, but none for count 0.
    EXPECT_TRUE(PaneHas("] 10\r\n"));
    EXPECT_TRUE(PaneHas("] 120\r\n"));
    EXPECT_FALSE(PaneHas("] 0\r\n"));
}

// Failures of the bodies, run inline. Each gives 1 and leaves the camera
// as the case says.
struct RawFlashFailure {
    // Also the test's name, and the key by which the erase check picks how many bytes should be
    // 0xFF.
    const char* name;
    bool erase;  // Erase57, else Upload57
    // Applied to the camera state inside the steps, after the start-up scan has already read the
    // camera.
    std::function<void(sim::CameraState&)> camera;
    // Gets the simulated device (for fault rules) and the work folder (for files in the way).
    std::function<void(sim::UsbDevice&, const std::filesystem::path& folder)> setup;
    int32_t result;
    const char* line;
};

void PrintTo(const RawFlashFailure& c, std::ostream* os) { *os << c.name; }

class RawFlashFailures : public FlashOpsTest, public ::testing::WithParamInterface<RawFlashFailure> {};

std::vector<RawFlashFailure> Failures() {
    // Builds a camera setup in which the given opcode answers with kStatusFailed.
    auto fail = [](uint8_t opcode) {
        return [opcode](sim::CameraState& s) { s.xu.fail_opcodes[opcode] = camproto::kStatusFailed; };
    };
    return {
        {"SectorFails",
         true,
         {},
         [](sim::UsbDevice& d, const std::filesystem::path&) {
             // With the argument 6, the failure is reported as sector 5, and 5 × 4096 bytes are
             // found erased before it: sectors 0 to 4.
             d.inject(sim::FaultRule::on(sim::xu_command(camproto::kOpSectorErase), sim::fault::stall(), 6));
         },
         1,
         "Erase sector 5 fail(0x8007001F)\r\n"},
        {"EraseSizeUnreadable", true, fail(camproto::kOpFlashSize), {}, 1, "Unknown flash size\r\n"},
        {"UploadFails", false, fail(camproto::kOpFlashRead), {}, 1, "upload FW fail.\r\n"},
        {"DumpSizeUnreadable",
         false,
         fail(camproto::kOpFlashSize),
         {},
         0,
         "Unknown flash size, dump 2Mbit \r\n"},
        {"DumpFileCannotBeOpened",
         false,
         {},
         [](sim::UsbDevice&, const std::filesystem::path& folder) {
             // A directory named Dump.bin makes opening Dump.bin as a file fail.
             std::filesystem::create_directory(folder / "Dump.bin");
         },
         1,
         "Cannot open Dump.bin.\r\n"},
    };
}

INSTANTIATE_TEST_SUITE_P(, RawFlashFailures, ::testing::ValuesIn(Failures()),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_P(RawFlashFailures, GiveTheirResult) {
    const RawFlashFailure& c = GetParam();
    sim::Camera& camera = Attach(kFlashBytes, RawFlashChip);
    RunSteps([&] {
        camera.with_state([&](sim::CameraState& s) {
            if (c.camera) c.camera(s);
        });
        if (c.setup) c.setup(*device_, folder_);
        int32_t result = -1;
        Inline([&] { result = c.erase ? dlg_->Erase57() : dlg_->Upload57(); });
        EXPECT_EQ(result, c.result) << Pane();
        EXPECT_TRUE(PaneHas(c.line)) << Pane();
        ASSERT_TRUE(WaitIdle());  // the dump's rescan
        // Only the opcode failures are cleared, so the camera answers normally for the rest of the
        // run.
        camera.with_state([](sim::CameraState& s) { s.xu.fail_opcodes.clear(); });
    });
    const Bytes flash = Flash();
    if (c.erase) {
        // Nothing past a failure is erased; the camera is reset all the same.
        const size_t erased = std::string(c.name) == "SectorFails" ? 5 * 4096 : 0;
        EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), erased);
        EXPECT_EQ(Resets(camera), 1u);
    } else {
        // The register is restored whether the dump succeeded or failed.
        EXPECT_EQ(Register(kDumpRegister), kRegisterValue);
        if (c.result == 0) {
            const Bytes dumped = ReadFile(folder_ / "Dump.bin");
            ASSERT_EQ(dumped.size(), 0x40000u);  // 2 Mbit
            EXPECT_TRUE(dumped == Bytes(flash.begin(), flash.begin() + 0x40000));
        } else if (std::filesystem::is_regular_file(folder_ / "Dump.bin")) {
            ADD_FAILURE() << "a Dump.bin was left";
        }
    }
}

// A Dump.bin that cannot be written completely is a failure and is not left
// behind: the file size limit stops the write part way.
TEST_F(FlashOpsTest, ShortDumpFileIsAFailure) {
    Attach(kFlashBytes, RawFlashChip);
    RunSteps([this] {
        int32_t result = -1;
        Inline([&] {
            struct sigaction ignore {
            }, previous{};
            // SIGXFSZ is ignored, so a write past RLIMIT_FSIZE fails with an error instead of
            // ending the test process.
            ignore.sa_handler = SIG_IGN;
            sigaction(SIGXFSZ, &ignore, &previous);
            rlimit old{};
            getrlimit(RLIMIT_FSIZE, &old);
            rlimit limited = old;
            // The cap is 0x40000 bytes, half the flash, so the 512 KB write stops part way. The
            // limit and the handler are restored in reverse order.
            limited.rlim_cur = kFlashBytes / 2;
            setrlimit(RLIMIT_FSIZE, &limited);
            result = dlg_->Upload57();
            setrlimit(RLIMIT_FSIZE, &old);
            sigaction(SIGXFSZ, &previous, nullptr);
        });
        EXPECT_EQ(result, 1);
        EXPECT_TRUE(PaneHas("Cannot write Dump.bin.\r\n")) << Pane();
    });
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Dump.bin"));
    EXPECT_EQ(Register(kDumpRegister), kRegisterValue);
}

// The result of an operation reaches result.txt when the dialog ends with
// it (a command-line run's end).
struct Outcome {
    bool sector_fails;
    // The code the dialog ends with, which RunSteps returns.
    int code;
    const char* text;
};

void PrintTo(const Outcome& c, std::ostream* os) { *os << c.text; }

class RawFlashResult : public FlashOpsTest, public ::testing::WithParamInterface<Outcome> {};

INSTANTIATE_TEST_SUITE_P(, RawFlashResult,
                         ::testing::Values(Outcome{false, 0, "Pass"}, Outcome{true, 1, "Fail,1"}),
                         [](const auto& p) { return p.param.sector_fails ? "SectorFails" : "Erased"; });

TEST_P(RawFlashResult, EndsInResultTxt) {
    // This replaces the default settings, so only Erase is permitted and OutputResult turns on
    // result.txt.
    WriteSettings("[SETTING]\r\nOutputResult=1\r\n[DEBUG]\r\nErase=1\r\n");
    Attach(kFlashBytes, RawFlashChip);
    const int code = RunSteps([this] {
        if (GetParam().sector_fails) {
            // The argument 3 makes one of the sector erases stall, so the EA returns 1 and the
            // outcome is "Fail,1".
            device_->inject(
                sim::FaultRule::on(sim::xu_command(camproto::kOpSectorErase), sim::fault::stall(), 3));
        }
        Inline([this] { dlg_->on_button(id::kErase57); });
        // This action ends the dialog itself; RunSteps sees view_.ended() and returns without
        // requesting a close.
        dlg_->PostAction(kActionWriteResultAndEnd);
        ASSERT_TRUE(WaitFor([this] { return view_.ended(); }));
    });
    EXPECT_EQ(code, GetParam().code);
    std::ifstream in(folder_ / "result.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), GetParam().text);
}

}  // namespace
