// The checks before a download, each refusal code in its order, run inline
// (command-line mode) against a simulated camera found by the start-up scan.
#include <functional>

#include "camera/camera_protocol.h"
#include "flows_fixture.h"
#include "results/write_result.h"

using namespace tarnwick;

namespace {

// A row with this result skips the checks of the result, the download result and result.txt, and
// also the flash and release checks, because those need a result of 0; the check of the sent bytes
// still applies.
constexpr int32_t kAnyResult = -1;

// Each row is a camera, settings and dialog facts plus what must follow. The defaults are an
// attached camera, no extra lines, result 0, the image sent and no Shift. The table's designated
// initializers must follow this member order.
struct CheckCase {
    const char* name = "";
    std::string settings = {};                            // extra setting.ini lines
    std::function<void(sim::CameraConfig&)> config = {};  // the camera as plugged in
    std::function<void(sim::CameraState&)> camera = {};   // its state
    std::function<void(CKestrunDlg&)> dialog = {};        // facts after the start-up scan
    // Held Shift on the headless view, set before the dialog is made.
    bool shift = false;
    int32_t result = 0;
    std::vector<std::pair<std::string, size_t>> logged = {};  // main-pane line and its count
    bool sent = true;                                         // the image went to the camera
    // False skips Attach, so camera_ stays empty, device_ stays null and the start-up scan finds
    // no camera.
    bool attach = true;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class PreDownloadChecks : public FlowsFixture, public ::testing::WithParamInterface<CheckCase> {};

// The hooks run in this order: config before Attach, camera state after it, settings and firmware
// next, then Shift before Make. The dialog hook runs last, once the start-up scan has filled in
// the dialog's facts.
TEST_P(PreDownloadChecks, RefuseWithTheirCodeOrLetTheDownloadRun) {
    const CheckCase& c = GetParam();
    sim::CameraConfig config = Camera();
    // The config hook also runs when attach is false, but then nothing uses its result.
    if (c.config) c.config(config);
    if (c.attach) {
        Attach(config);
        if (c.camera) camera_->with_state(c.camera);
    }
    WriteSettings(c.settings);
    const Bytes image = WriteFirmware();
    view_.set_modifier(zelm::ui::Modifier::kShift, c.shift);
    Make();
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        EXPECT_TRUE(RunChecksInline([&] {
            // RunChecksInline calls this hook again on each try that a rescan refuses. A hook must
            // therefore give the same facts when it runs twice.
            if (c.dialog) c.dialog(*dlg_);
        }));
    });

    // Read after RunFlow has closed the dialog, so the operation has ended.
    const int32_t result = dlg_->m_LastResult.load();
    // result.txt must read the same as the code. For a row of 0 that is ResultText(0).
    if (c.result != kAnyResult) {
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(dlg_->m_DownloadResult.load(), c.result);
        EXPECT_EQ(ReadFile("result.txt"), ResultText(c.result));
    }
    // A count of 0 asserts that the line never reached the main pane, for example "Downloading..."
    // when no connection is found.
    for (const auto& [line, count] : c.logged) EXPECT_EQ(Count(MainPane(), line), count) << line;
    // With attach false camera_ is empty, and SentBytes would dereference it. That is why the null
    // device_ guards this check.
    if (device_ != nullptr) {
        EXPECT_EQ(SentBytes() > 0, c.sent);
    }
    // 0x0205 is the release WriteFirmware writes by default, so a successful download must leave
    // the camera reporting it.
    if (c.sent && c.result == 0) {
        EXPECT_EQ(Flash(image.size()), image);
        EXPECT_EQ(RuntimeRelease(), 0x0205);
    }
}

// Overwrites the file facts that the dialog read, so the version checks compare the camera's BCD
// 0x0100 and sub-version 0x1234 against these values instead of the written file's.
void SetFile(CKestrunDlg& dlg, uint16_t bcd, uint32_t sub) {
    dlg.m_File.bcd = bcd;
    dlg.m_File.sub = sub;
}

// The size of the firmware file the fixture writes by default.
size_t FirmwareFileSize() { return with_suffix(firmware_image(0x0205, 9000), kVid, kPid, 0x0100).size(); }

// The camera: BCD 0x0100, sub-version 0x1234, 1 MiB of flash, sensor 0x5A31.
const CheckCase kCases[] = {
    {.name = "all checks pass and the image goes to the camera",
     .logged = {{"Downloading...\r\n", 1}, {"No need to update.", 0}}},
    {.name = "77: DontAllowDowngrade refuses an older file",
     .settings = "DontAllowDowngrade=1\r\n",
     .dialog = [](CKestrunDlg& d) { SetFile(d, 0x00FF, 0); },
     .result = 77,
     .logged = {{"No need to update.\r\n", 1}},
     .sent = false},
    {.name = "force lifts DontAllowDowngrade",
     .settings = "DontAllowDowngrade=1\r\n",
     .dialog =
         [](CKestrunDlg& d) {
             // Same older file as the 77 row; only Force differs, and the row expects result 0
             // with the image sent.
             SetFile(d, 0x00FF, 0);
             d.m_Settings.Set(option::Force, true);
         }},
    {.name = "77 under MasterMode without AllowDowngrade",
     .dialog =
         [](CKestrunDlg& d) {
             // No DontAllowDowngrade line here; MasterMode alone refuses the older file.
             SetFile(d, 0x00FF, 0);
             d.m_Settings.Set(option::MasterMode, true);
         },
     .result = 77,
     .sent = false},
    {.name = "78: SkipSameFW refuses the same BCD and sub-version",
     .settings = "SkipSameFW=1\r\n",
     .dialog = [](CKestrunDlg& d) { SetFile(d, 0x0100, 0x1234); },
     .result = 78,
     .logged = {{"No need to update.\r\n", 1}},
     .sent = false},
    {.name = "same BCD with another sub-version downloads",
     .settings = "SkipSameFW=1\r\n",
     .dialog = [](CKestrunDlg& d) { SetFile(d, 0x0100, 0x1235); }},
    {.name = "a device BCD of 0x99xx is never refused",
     .settings = "SkipSameFW=1\r\n",
     .config = [](sim::CameraConfig& c) { c.runtime.bcdDevice = 0x9901; },
     .dialog = [](CKestrunDlg& d) { SetFile(d, 0x0100, 0x1234); }},
    {.name = "79: preview running",
     .camera = [](sim::CameraState& s) { s.flash.registers[0x250C] = 0xB1; },
     .result = 79,
     .logged = {{"Fail, please stop preview first. \r\n", 1}},
     .sent = false},
    {.name = "80: an unknown flash type is a warning",
     .camera = [](sim::CameraState& s) { s.xu.fail_opcodes[camproto::kOpFlashType] = 0x55; },
     .logged = {{"Get flash type fail, unknown flash type.\r\n", 2},
                {"Warning, cannot recognize SPI flash.\r\n", 3}}},
    {.name = "81: an unknown flash size is a warning",
     .camera = [](sim::CameraState& s) { s.xu.fail_opcodes[camproto::kOpFlashSize] = 0x55; },
     .logged = {{"Get flash size fail, unknown flash size.\r\n", 2},
                {"Warning, cannot recognize SPI flash.\r\n", 3}}},
    {.name = "82: a file larger than the flash",
     .camera = [](sim::CameraState& s) { s.flash = sim::Flash(8192); },
     .result = 82,
     .logged = {{"Fail, flash size too small!\r\n", 1}},
     .sent = false},
    {.name = "a file exactly as large as the flash downloads",
     .camera = [](sim::CameraState& s) { s.flash = sim::Flash(FirmwareFileSize()); }},
    {.name = "Shift held allows a file larger than the flash",
     .camera = [](sim::CameraState& s) { s.flash = sim::Flash(8192); },
     .shift = true,
     .result = kAnyResult,
     .logged = {{"Allow to download\r\n", 1}, {"Fail, flash size too small!", 0}}},
    {.name = "83: a sensor other than the setting",
     .settings = "SensorType=4660\r\n",
     .config = [](sim::CameraConfig& c) { c.runtime.pid = 0x2BAE; },
     .result = 83,
     .logged = {{"Sensor Type Not Match!!!\r\n", 1}},
     .sent = false},
    {.name = "83: a camera whose sensor cannot be asked",
     .settings = "SensorType=23089\r\n",
     .result = 83,
     .logged = {{"Get Sensor Type Fail!!!\r\n", 1}},
     .sent = false},
    {.name = "the sensor that the setting names passes",
     .settings = "SensorType=23089\r\n",
     .config = [](sim::CameraConfig& c) { c.runtime.pid = 0x2BAE; },
     .result = kAnyResult,  // the checks let it through; the rest is the library's
     .logged = {{"Sensor Type", 0}, {"Downloading...\r\n", 1}}},
    {.name = "84: the firmware status cannot be read",
     .settings = "CheckFWStatus=1\r\n",
     .config = [](sim::CameraConfig& c) { c.vendor_requests = false; },
     .result = 84,
     .logged = {{"FW Status not allow!\r\n", 1}},
     .sent = false},
    {.name = "the first refusing check wins: preview before flash size",
     .camera =
         [](sim::CameraState& s) {
             // Two refusals are armed at once. The 8192-byte flash alone gives 82 in the row
             // above, yet 79 is expected, so the preview check runs first.
             s.flash = sim::Flash(8192);
             s.flash.registers[0x2509] = 0xB1;
         },
     .result = 79,
     .logged = {{"Fail, flash size too small!", 0}},
     .sent = false},
    {.name = "no connection: the scan's result is the outcome",
     .result = 6,
     .logged = {{"Downloading...", 0}},
     .sent = false,
     .attach = false},
    {.name = "no connection after a scan that passed: no success",
     .dialog = [](CKestrunDlg& dlg) { DFU_Finalize(&dlg.m_Handle); },
     .result = 6,
     .logged = {{"Downloading...", 0}},
     .sent = false},
};

// PrintTo gives each parameter its row name in failure messages.
INSTANTIATE_TEST_SUITE_P(Table, PreDownloadChecks, ::testing::ValuesIn(kCases));

// A command-line job whose string updates follow its download writes its
// one verdict when it ends: neither a refused download nor one that ran
// writes a result file of its own.
struct JobStepCase {
    // Printed through PrintTo.
    const char* name;
    // Lines placed under [SETTING], ahead of the [CONFIG] section that the test appends.
    std::string settings;
    // Expected m_LastResult: 83 from the refusing sensor check, or DFU_OK.
    int32_t result;
};

void PrintTo(const JobStepCase& c, std::ostream* os) { *os << c.name; }

// Each row runs the job once inline and then checks that no result file exists.
class JobStepBeforeStringUpdates : public FlowsFixture, public ::testing::WithParamInterface<JobStepCase> {};

// String updates are configured after the download, so the job goes on past the download step. The
// main pane is printed when the result differs.
TEST_P(JobStepBeforeStringUpdates, LeavesTheResultFilesToTheJobsEnd) {
    const JobStepCase& c = GetParam();
    Attach();
    // c.settings must come first: WriteSettings puts it after the [SETTING] header. Placed after
    // the [CONFIG] line, SensorType would land in the wrong section.
    WriteSettings(c.settings + "[CONFIG]\r\nUpdateSNTool=program\r\nUpdateSerialnumber=1\r\n");
    WriteFirmware();
    Make();
    RunFlow([&] {
        ASSERT_TRUE(WaitShown());
        EXPECT_TRUE(RunChecksInline());
    });
    EXPECT_EQ(dlg_->m_LastResult.load(), c.result) << MainPane();
    // Both result file names that the other tests read are checked, and neither may have been
    // written by the download step.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "result.txt"));
    EXPECT_FALSE(std::filesystem::exists(folder_ / "Result.txt"));
}

// SensorType 23089 against the default camera refuses with 83, as in the checks table, where that
// camera's sensor cannot be asked. The other row has no extra line and downloads.
INSTANTIATE_TEST_SUITE_P(Table, JobStepBeforeStringUpdates,
                         ::testing::Values(JobStepCase{"refused", "SensorType=23089\r\n", 83},
                                           JobStepCase{"downloaded", "", DFU_OK}));

}  // namespace
