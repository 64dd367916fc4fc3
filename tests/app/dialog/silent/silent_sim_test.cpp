// Command-line runs and the rescue inside the process against a simulated
// camera, where a whole process cannot set the camera up or show the queue:
// the firmware-status answer of the device check, the string updates after a
// download that succeeds on its retry, the end of a refused download, and
// the rescue's register write.
#include <fstream>

#include "app/dialog/scan/scan_fixture.h"
#include "sim/camera_config.h"
#include "sim/faults.h"

using namespace tarnwick;

namespace {

using sim::kSimRuntimeProductId;
using sim::kSimVendorId;

TEST_F(ScanSim, DeviceCheckAnswersTwoWhenTheCamerasFirmwareStatusIsClear) {
    auto& camera = AddCamera(kSimVendorId, kSimRuntimeProductId);
    camera.with_state([](sim::CameraState& s) {
        const char marker[] = "FWPO";
        for (uint16_t i = 0; i < 4; ++i) s.flash.registers[0x700 + i] = uint8_t(marker[i]);
        s.flash.registers[0x2045] = 0xFE;  // bit 0 clear
    });
    WriteSettings("[SETTING]\nbin=fw.bin\n");
    WriteFile("fw.bin", FirmwareFile(kSimVendorId, kSimRuntimeProductId, 0x0200));
    Make({"/cmd_check"});
    EXPECT_EQ(Run(), 2);
}

TEST_F(ScanSim, StringUpdatesFollowADownloadThatSucceedsOnItsRetry) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    cfg.serial = "SN77";
    sim::UsbDevice& device = bus_.attach(std::make_shared<sim::Camera>(cfg), {1, {1}});
    // The first download fails: the device reports a write error after its
    // first block (the third GETSTATUS: run-time, DFU mode, first block).
    const auto error =
        device.inject(sim::FaultRule::at(sim::Match::request(0xA1, 3), sim::fault::rewrite([](sim::Reply& r) {
                                             r.data[0] = 3;   // errWRITE
                                             r.data[4] = 10;  // dfuERROR
                                         }),
                                         3));
    WriteSettings(
        "[SETTING]\nbin=fw.bin\nFailRetry=1\nRetryTimes=1\nReworkSerialNumber=1\n"
        "[CONFIG]\nUpdateSNTool=sn_tool\nUpdateSerialnumber=1\n");
    WriteFile("fw.bin", FirmwareFile(kSimVendorId, kSimRuntimeProductId, 0x0200));
    DialogEnvironment env = Environment();
    env.start_program = [this, record = env.start_program](
                            const std::filesystem::path& program, const std::vector<std::string>& args,
                            bool wait, const std::atomic<bool>* stop, int* exit_code, std::string* refused) {
        std::ofstream(folder_ / "SNUpdate_Result.txt") << "PASS";  // the program's answer
        return record(program, args, wait, stop, exit_code, refused);
    };
    Make({"/s"}, env);
    EXPECT_EQ(Run(), 0);
    const std::string pane = view_.pane_text(zelm::ui::id::kMainPane);
    EXPECT_EQ(device.fired(error), 1u);
    size_t scans = 0;
    for (size_t at = pane.find("===== Scan ====="); at != std::string::npos;
         at = pane.find("===== Scan =====", at + 1))
        ++scans;
    EXPECT_EQ(scans, 2u);  // start-up and the retry
    const auto started = Started();
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].args, (std::vector<std::string>{"-s", "-snaddr", "1", "-sn", "SN77"}));
    EXPECT_NE(pane.find("Update Serialnumber : PASS\r\n"), std::string::npos);
}

TEST_F(ScanSim, ARefusedDownloadOfACommandLineJobQueuesNoEndEvenWithAutoClose) {
    AddCamera(kSimVendorId, kSimRuntimeProductId);
    WriteSettings("[SETTING]\nbin=fw.bin\nAutoClose=1\nSensorType=1\n");
    WriteFile("fw.bin", FirmwareFile(kSimVendorId, kSimRuntimeProductId, 0x0200));
    Make({"/s"});
    EXPECT_EQ(Run(), 83);
    // The job ends inline; an end for the worker would race it (queued, or
    // taken and then still the worker's current action).
    EXPECT_FALSE(dlg_->IsActionQueued(kActionWriteResultAndEnd));
    EXPECT_NE(dlg_->Queue().CurrentAction(), kActionWriteResultAndEnd);
}

TEST_F(ScanSim, RescueInAdvanceModeWritesTheResetRegister) {
    auto& camera = AddCamera(kSimVendorId, kSimRuntimeProductId);
    RunWith([this] {
        dlg_->m_Settings.AdvanceMode = true;
        OnUi([this] { dlg_->OnBnClickedRescue(); });
    });
    EXPECT_EQ(camera.with_state([](sim::CameraState& s) { return s.flash.registers[0x20D8]; }), 0x5A);
}

}  // namespace
