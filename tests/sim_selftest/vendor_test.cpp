// The camera's vendor requests: information block, key handshake, message
// FIFO and firmware status.
#include <string>

#include "sim_fixture.h"
#include "vendor/vendor_requests.h"

namespace simtest {
namespace {

// Adds a key handshake helper on top of the simulator fixture.
class VendorTest : public SimTest {
protected:
    // Reads the key of `selector` and answers with seed ^ key0 ^ key1 ^ `spoil`.
    int handshake(libusb_device_handle* h, uint16_t selector, uint8_t seed, uint8_t spoil = 0) {
        // Reads the two key bytes with a device-to-host request on the selector. Any length other
        // than 2 yields -100, which is not a libusb status, so a test can tell it apart.
        std::vector<uint8_t> key(2);
        if (control(h, 0x80, vendor::kRequestRead, selector, 0, key) != 2) return -100;
        // The token travels in wIndex with no data stage. A nonzero `spoil` flips bits of the
        // correct token; for example 0x01 changes only its low bit.
        const uint8_t token = static_cast<uint8_t>(seed ^ key[0] ^ key[1] ^ spoil);
        std::vector<uint8_t> none;
        return control(h, 0x00, vendor::kRequestWrite, selector, token, none);
    }
};

// Reading kDevInfoSize bytes must transfer 32. The count byte and the code list must reflect the
// four configured codes, in order.
TEST_F(VendorTest, InformationBlockListsTheExtensionCodes) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    cfg.extension_codes = {vendor::kCode80, vendor::kCode81, vendor::kCodeC0, vendor::kCodeC1};
    auto& dev = plug(cfg, {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::vector<uint8_t> info(vendor::kDevInfoSize);
    ASSERT_EQ(control(h.get(), 0x80, vendor::kRequestRead, vendor::kSelectorDevInfo, 0, info), 32);
    EXPECT_EQ(info[vendor::kDevInfoCodeCount], 4);
    EXPECT_EQ(
        std::vector<uint8_t>(info.begin() + vendor::kDevInfoCodes, info.begin() + vendor::kDevInfoCodes + 4),
        (std::vector<uint8_t>{0x80, 0x81, 0xC0, 0xC1}));
}

TEST_F(VendorTest, HandshakeAcceptsTheRightTokenAndRefusesAWrongOne) {
    auto& dev = plug(sim::CameraConfig::runtime_camera(), {1, {1}});
    auto& cam = dev.model_as<sim::Camera>();
    Handle h = open(dev);
    ASSERT_TRUE(h);
    // A refused token shows up as a stall (LIBUSB_ERROR_PIPE) and increments the camera's refusal
    // counter without setting the accepted flag.
    EXPECT_EQ(handshake(h.get(), vendor::kSelectorKey80, vendor::kSeed80, 0x01), LIBUSB_ERROR_PIPE);
    EXPECT_FALSE(cam.handshake_accepted());
    EXPECT_EQ(cam.tokens_refused(), 1u);
    EXPECT_EQ(handshake(h.get(), vendor::kSelectorKey81, vendor::kSeed80), LIBUSB_ERROR_PIPE)
        << "each selector has its own seed";
    // Only the matching seed for selector 0x81's key gets through, and that alone sets
    // handshake_accepted.
    EXPECT_EQ(handshake(h.get(), vendor::kSelectorKey81, vendor::kSeed81), 0);
    EXPECT_TRUE(cam.handshake_accepted());
    EXPECT_EQ(handshake(h.get(), vendor::kSelectorKey80, vendor::kSeed80), 0);

    // A token written before any key was read is refused.
    auto& fresh = plug(sim::CameraConfig::runtime_camera(), {1, {2}});
    // A second camera on port 2 has read no key, so a token written to it is stalled even though
    // the seed is the right one.
    Handle hf = open(fresh);
    ASSERT_TRUE(hf);
    std::vector<uint8_t> none;
    EXPECT_EQ(control(hf.get(), 0x00, vendor::kRequestWrite, vendor::kSelectorKey80, vendor::kSeed80, none),
              LIBUSB_ERROR_PIPE);
}

TEST_F(VendorTest, CameraWithAnotherSeedRefusesTheSharedOne) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    // XOR with 0xFF makes this camera's seed differ from the shared one in every bit, so a token
    // built from the shared seed cannot match.
    cfg.seed80 = static_cast<uint8_t>(vendor::kSeed80 ^ 0xFF);
    auto& dev = plug(cfg, {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    EXPECT_EQ(handshake(h.get(), vendor::kSelectorKey80, vendor::kSeed80), LIBUSB_ERROR_PIPE);
    // seed80 is dereferenced, so it holds the per-camera seed set just above.
    EXPECT_EQ(handshake(h.get(), vendor::kSelectorKey80, *cfg.seed80), 0);
}

TEST_F(VendorTest, CameraWithoutVendorRequestsStallsThem) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    // The runtime personality is replaced and vendor requests are disabled. Both a read and a
    // write must then stall.
    cfg.runtime = sim::runtime_personality(sim::kSimVendorId, sim::kSimRuntimeProductId, "Camera");
    cfg.vendor_requests = false;
    auto& dev = plug(cfg, {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::vector<uint8_t> info(32), none;
    EXPECT_EQ(control(h.get(), 0x80, vendor::kRequestRead, vendor::kSelectorDevInfo, 0, info),
              LIBUSB_ERROR_PIPE);
    EXPECT_EQ(control(h.get(), 0x00, vendor::kRequestWrite, 0x10, 0, none), LIBUSB_ERROR_PIPE);
}

TEST_F(VendorTest, MessageFifoGivesTheQueuedTextsThenZeros) {
    auto& dev = plug(sim::CameraConfig::runtime_camera(), {1, {1}});
    auto& cam = dev.model_as<sim::Camera>();
    // Messages queued before the device is opened are still handed out in order, one per 256-byte
    // read.
    cam.push_message("boot ok");
    cam.push_message(std::string(300, 'x'));
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::vector<uint8_t> block(256);
    ASSERT_EQ(control(h.get(), 0x80, vendor::kRequestRead, vendor::kSelectorMessages, 0, block), 256);
    EXPECT_STREQ(reinterpret_cast<char*>(block.data()), "boot ok");
    ASSERT_EQ(control(h.get(), 0x80, vendor::kRequestRead, vendor::kSelectorMessages, 0, block), 256);
    // The 300-character text comes back cut to 255 characters followed by a NUL, which fits the
    // 256-byte block.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(block.data())), std::string(255, 'x'));  // cut, NUL-ended
    ASSERT_EQ(control(h.get(), 0x80, vendor::kRequestRead, vendor::kSelectorMessages, 0, block), 256);
    // Once the FIFO is empty a read still transfers 256 bytes, all of them zero.
    EXPECT_EQ(block, std::vector<uint8_t>(256, 0));
    EXPECT_EQ(cam.pending_messages(), 0u);
}

TEST_F(VendorTest, FirmwareStatusIsReadAndWritten) {
    sim::CameraConfig cfg = sim::CameraConfig::runtime_camera();
    // The initial status comes from the config, and the first read must return it.
    cfg.fw_status = 0x03;
    auto& dev = plug(cfg, {1, {1}});
    Handle h = open(dev);
    ASSERT_TRUE(h);
    std::vector<uint8_t> one(1), none;
    ASSERT_EQ(control(h.get(), 0x80, vendor::kRequestRead, vendor::kSelectorFwStatus, 0, one), 1);
    EXPECT_EQ(one[0], 0x03);
    // In this test a write carrying 0x05 in wValue must leave both the model's fw_status and a
    // later read at 0x05.
    ASSERT_EQ(control(h.get(), 0x00, vendor::kRequestWrite, 0x05, 0, none), 0);
    EXPECT_EQ(dev.model_as<sim::Camera>().fw_status(), 0x05);
    ASSERT_EQ(control(h.get(), 0x80, vendor::kRequestRead, vendor::kSelectorFwStatus, 0, one), 1);
    EXPECT_EQ(one[0], 0x05);
}

}  // namespace
}  // namespace simtest
