// Detach, USB reset and re-enumeration as libusb sees them.
#include "sim_fixture.h"
#include "system/system.h"

namespace simtest {
namespace {

// Puts cameras through detach, USB reset and forced re-enumeration and checks how libusb sees the
// change: new product ids, a new address, the old address leaving the list and old handles failing
// with LIBUSB_ERROR_NO_DEVICE. The camera model changes mode on a reset after DETACH or after a
// finished manifestation, and its request log tags each record with the enumeration it belongs to.
// The constant is the number of the DFU run-time interface on the run-time camera.
constexpr uint8_t kDfuRuntimeInterface = 1;

TEST_F(SimTest, DetachThenResetComesBackInDfuMode) {
    auto& dev = plug(sim::CameraConfig::runtime_camera(), {1, {4, 2}});
    auto& cam = dev.model_as<sim::Camera>();
    const uint8_t old_address = dev.device_number();
    Handle h = open(dev);
    ASSERT_TRUE(h);
    ASSERT_EQ(libusb_claim_interface(h.get(), kDfuRuntimeInterface), 0);
    std::vector<uint8_t> none;
    // DETACH carries 1000 in wValue and goes to the run-time interface; GETSTATUS then reports
    // appDETACH.
    ASSERT_EQ(control(h.get(), 0x21, 0, 1000, kDfuRuntimeInterface, none), 0);
    std::vector<uint8_t> status(6);
    ASSERT_EQ(control(h.get(), 0xA1, 3, 0, kDfuRuntimeInterface, status), 6);
    EXPECT_EQ(status[4], 1);  // appDETACH

    zelm::sys::SteadyClock clock;
    // libusb_reset_device returns LIBUSB_ERROR_NOT_FOUND when the device comes back as a different
    // one, here the DFU-mode camera at a new address.
    EXPECT_EQ(libusb_reset_device(h.get()), LIBUSB_ERROR_NOT_FOUND);
    const uint64_t reset_done = clock.now_ms();
    EXPECT_EQ(cam.mode(), sim::Mode::Dfu);
    // The second enumeration is already counted when the reset returns.
    EXPECT_EQ(dev.enumerations(), 2u);
    EXPECT_NE(dev.device_number(), old_address);
    ASSERT_TRUE(sim::wait_for_ids(*ctx, sim::kSimVendorId, sim::kSimDfuProductId));
    // Records in the test's result properties how long after the reset the DFU ids became visible.
    RecordProperty("visible_after_reset_ms", static_cast<int>(clock.now_ms() - reset_done));
    EXPECT_TRUE(sim::wait_until_gone(*ctx, 1, old_address));

    Handle dfu = open(dev);
    ASSERT_TRUE(dfu);
    ASSERT_EQ(control(dfu.get(), 0xA1, 3, 0, 0, status), 6);
    EXPECT_EQ(status[4], 2);  // dfuIDLE
    // The old handle is dead.
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, kDfuRuntimeInterface, status), LIBUSB_ERROR_NO_DEVICE);

    // The log shows the sequence across both enumerations.
    const auto log = dev.log();
    std::vector<std::string> first, second;
    // Splits the log by enumeration; the first one must end with the claim, DETACH, GETSTATUS, the
    // release libusb sends before resetting, and the reset.
    for (const auto& r : log.records()) (r.enumeration == 1 ? first : second).push_back(r.describe());
    ASSERT_GE(first.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(first.end() - 5, first.end()),
              (std::vector<std::string>{"claim 1 ack", "21 00 03e8 0001 0 ack 0", "a1 03 0000 0001 6 ack 6",
                                        "release 1 ack", "reset vanished"}))
        << "libusb releases claimed interfaces before a reset";
    // The second enumeration ends with the GETSTATUS on interface 0 sent through the new DFU-mode
    // handle.
    EXPECT_EQ(second.back(), "a1 03 0000 0000 6 ack 6");
}

// With the will-detach attribute set, DETACH alone makes the camera leave and return in DFU mode,
// with no reset.
TEST_F(SimTest, WillDetachCameraReenumeratesAfterDetachAlone) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    cfg.runtime.functional.bmAttributes |= sim::DfuFunctional::kWillDetach;
    auto& dev = plug(cfg, {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::vector<uint8_t> none;
    ASSERT_EQ(control(h.get(), 0x21, 0, 1000, kDfuRuntimeInterface, none), 0);
    // The answer comes back once the camera is on the bus again.
    EXPECT_EQ(dev.enumerations(), 2u);
    EXPECT_TRUE(sim::wait_for_ids(*ctx, sim::kSimVendorId, sim::kSimDfuProductId));
}

TEST_F(SimTest, ResetAfterManifestationReturnsToRuntime) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    auto& cam = dev.model_as<sim::Camera>();
    Handle h = open(dev);
    ASSERT_TRUE(h);
    // Without a finished manifestation the camera stays where it is.
    EXPECT_EQ(libusb_reset_device(h.get()), 0);
    EXPECT_EQ(dev.enumerations(), 1u);
    // with_state edits the model's state directly; setting manifested makes the next reset bring
    // the camera back in run-time mode.
    cam.with_state([](sim::CameraState& s) { s.dfu.manifested = true; });
    EXPECT_EQ(libusb_reset_device(h.get()), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(cam.mode(), sim::Mode::Runtime);
    EXPECT_TRUE(sim::wait_for_ids(*ctx, sim::kSimVendorId, sim::kSimRuntimeProductId));
}

// A host that died before its reset left the camera waiting for it: the
// reset brings it back in run-time mode.
TEST_F(SimTest, CameraStartedWaitingForResetReturnsToRuntimeOnReset) {
    sim::CameraConfig cfg = sim::CameraConfig::dfu_camera();
    cfg.start_waiting_for_reset = true;
    auto& dev = plug(cfg, {1, {1}});
    auto& cam = dev.model_as<sim::Camera>();
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::vector<uint8_t> status(6);
    ASSERT_EQ(control(h.get(), 0xA1, 3, 0, 0, status), 6);
    // Status 0 is OK: the camera starts in DFU mode already in state 8, and repeated GETSTATUS
    // does not move it.
    EXPECT_EQ(status[0], 0);
    EXPECT_EQ(status[4], 8);  // dfuMANIFEST-WAIT-RESET, and it stays there
    ASSERT_EQ(control(h.get(), 0xA1, 3, 0, 0, status), 6);
    EXPECT_EQ(status[4], 8);
    EXPECT_EQ(libusb_reset_device(h.get()), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(cam.mode(), sim::Mode::Runtime);
    EXPECT_TRUE(sim::wait_for_ids(*ctx, sim::kSimVendorId, sim::kSimRuntimeProductId));
}

TEST_F(SimTest, ReenumerationShowsNewIdsAndDescriptors) {
    auto& dev = plug(sim::CameraConfig::runtime_camera(), {1, {2}});
    auto& cam = dev.model_as<sim::Camera>();
    ASSERT_TRUE(sim::wait_for_ids(*ctx, sim::kSimVendorId, sim::kSimRuntimeProductId));
    // Changes the run-time product id and bcdDevice in the model's state, which show only after
    // the bus re-enumerates the device.
    cam.with_state([](sim::CameraState& s) {
        s.config.runtime.pid = 0x0C01;
        s.config.runtime.bcdDevice = 0x0207;
    });
    bus.reenumerate(dev);
    ASSERT_TRUE(sim::wait_for_device(*ctx, [](libusb_device*, const libusb_device_descriptor& d) {
        return d.idProduct == 0x0C01 && d.bcdDevice == 0x0207;
    }));
    // The old product id has left libusb's list entirely.
    EXPECT_EQ(sim::count_devices(*ctx, sim::kSimVendorId, sim::kSimRuntimeProductId), 0);
}

}  // namespace
}  // namespace simtest
