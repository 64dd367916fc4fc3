// DFU-mode requests of the camera and the exact request log they leave.
#include "sim_fixture.h"

namespace simtest {
namespace {

// Drives the DFU-mode camera through its state requests over libusb and checks both the results
// and the exact request log they leave, then checks that a DFU class request stalls on any
// interface without the DFU role. A CLRSTATUS in dfuIDLE stalls and moves the model to dfuERROR,
// where ABORT also stalls and only CLRSTATUS brings it back to dfuIDLE (state 2).
TEST_F(SimTest, DfuStateRequestsAndTheirLog) {
    auto& dev = plug(sim::CameraConfig::dfu_camera(), {1, {1}});
    auto& cam = dev.model_as<sim::Camera>();
    Handle h = open(dev);
    ASSERT_TRUE(h);
    // Clearing here drops the requests made while opening, so the expected log starts with the
    // claim.
    dev.clear_log();
    ASSERT_EQ(libusb_claim_interface(h.get(), 0), 0);
    ASSERT_EQ(libusb_set_interface_alt_setting(h.get(), 0, 0), 0);
    std::vector<uint8_t> status(6), state(1), none;
    EXPECT_EQ(control(h.get(), 0x21, 4, 0, 0, none), LIBUSB_ERROR_PIPE);  // CLRSTATUS in dfuIDLE
    EXPECT_EQ(cam.dfu_state(), sim::DfuState::dfuERROR);
    ASSERT_EQ(control(h.get(), 0xA1, 3, 0, 0, status), 6);
    EXPECT_EQ(status[0], 0x0F);  // errSTALLEDPKT
    EXPECT_EQ(status[4], 10);
    EXPECT_EQ(control(h.get(), 0x21, 6, 0, 0, none), LIBUSB_ERROR_PIPE);  // ABORT in dfuERROR
    EXPECT_EQ(control(h.get(), 0x21, 4, 0, 0, none), 0);
    ASSERT_EQ(control(h.get(), 0xA1, 5, 0, 0, state), 1);
    EXPECT_EQ(state[0], 2);
    EXPECT_EQ(control(h.get(), 0x21, 6, 0, 0, none), 0);                     // ABORT in dfuIDLE
    EXPECT_EQ(control(h.get(), 0x21, 0, 1000, 0, none), LIBUSB_ERROR_PIPE);  // no DETACH in DFU mode
    // Alternate setting 3 does not exist; the failed call leaves no line in the log below.
    EXPECT_EQ(libusb_set_interface_alt_setting(h.get(), 0, 3), LIBUSB_ERROR_NOT_FOUND);
    ASSERT_EQ(libusb_release_interface(h.get(), 0), 0);

    // Each request line reads bmRequestType, bRequest, wValue, wIndex and wLength in hex, then the
    // outcome and the bytes moved; the 01 0b line is the SET_INTERFACE sent by the alt-setting
    // call, and 03e8 is the 1000 passed as wValue to DETACH.
    EXPECT_EQ(dev.log().lines(), (std::vector<std::string>{
                                     "claim 0 ack",
                                     "01 0b 0000 0000 0 ack 0",
                                     "21 04 0000 0000 0 stall 0",
                                     "a1 03 0000 0000 6 ack 6",
                                     "21 06 0000 0000 0 stall 0",
                                     "21 04 0000 0000 0 ack 0",
                                     "a1 05 0000 0000 1 ack 1",
                                     "21 06 0000 0000 0 ack 0",
                                     "21 00 03e8 0000 0 stall 0",
                                     "release 0 ack",
                                 }));
}

TEST_F(SimTest, RequestsToAnInterfaceWithoutThatRoleStall) {
    auto& dev = plug(sim::CameraConfig::runtime_camera(), {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::vector<uint8_t> status(6), none;
    // On the run-time camera only interface 1 answers DFU class requests.
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 1, status), 6);                   // the DFU run-time interface
    EXPECT_EQ(control(h.get(), 0xA1, 3, 0, 0, status), LIBUSB_ERROR_PIPE);   // the camera control interface
    EXPECT_EQ(control(h.get(), 0x21, 0, 1000, 7, none), LIBUSB_ERROR_PIPE);  // no such interface
}

}  // namespace
}  // namespace simtest
