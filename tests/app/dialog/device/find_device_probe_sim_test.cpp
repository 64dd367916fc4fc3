// The find_device probe against a simulated camera: no earlier verdict
// stands while the camera is asked, so a probe killed there leaves none.
#include <atomic>
#include <cstdio>
#include <fstream>

#include "app/dialog/scan/scan_fixture.h"
#include "sim/camera_config.h"
#include "sim/faults.h"

using namespace tarnwick;

namespace {

TEST_F(ScanSim, FindDeviceDropsTheEarlierResultBeforeItAsksTheCamera) {
    sim::UsbDevice& device =
        bus_.attach(std::make_shared<sim::Camera>(sim::CameraConfig::runtime_camera()), {1, {1}});
    // Whether result.txt is there when the camera holds its first answer.
    std::atomic<int> seen{-1};
    const auto first = device.inject(sim::FaultRule::at(
        sim::Match::any(), [this, &seen](const sim::ControlRequest&, const sim::PassOn& pass_on) {
            seen = std::filesystem::exists(folder_ / "result.txt") ? 1 : 0;
            return pass_on();
        }));
    WriteSettings("[SETTING]\nOutputResult=1\n");
    std::ofstream(folder_ / "result.txt") << "Pass";
    char ids[32];
    std::snprintf(ids, sizeof ids, "%04x:%04x:", sim::kSimVendorId, sim::kSimRuntimeProductId);
    Make({std::string("/find_device:") + ids});
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(device.fired(first), 1u);
    EXPECT_EQ(seen.load(), 0);
}

}  // namespace
