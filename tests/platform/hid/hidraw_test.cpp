// The hidraw layer against simulated nodes: enumeration, descriptor,
// feature, output and input reports, and reads that never stay blocked.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "cfu_device.h"
#include "hid/hid.h"
#include "system/system.h"

namespace {

using zelm::hid::Device;
using zelm::hid::ReadStatus;
using zelm::sim::CfuDeviceConfig;
using zelm::sim::SimHidBus;

// Each test gets a fresh simulated bus. open() records a test failure with the path and error code
// when Device::open refuses a node, and returns nullptr in that case.
class HidrawTest : public ::testing::Test {
protected:
    std::unique_ptr<Device> open(const std::string& path) {
        int error = -1;
        auto device = Device::open(path, error);
        EXPECT_TRUE(device) << path << ": " << error;
        return device;
    }
    SimHidBus bus;
};

// Nodes are numbered in the order devices are added, and each node reports the ids of the device
// config it was added with.
TEST_F(HidrawTest, EnumeratesNodesWithNumericIds) {
    CfuDeviceConfig other;
    other.vendor_id = 0xBEEF;
    other.product_id = 0xFFFF;
    bus.add_device();
    bus.add_device(other);
    const auto found = zelm::hid::enumerate();
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].path, "/dev/hidraw0");
    EXPECT_EQ(found[0].vendor_id, CfuDeviceConfig{}.vendor_id);
    EXPECT_EQ(found[0].product_id, CfuDeviceConfig{}.product_id);
    EXPECT_EQ(found[0].bus_type, 3);
    EXPECT_EQ(found[1].path, "/dev/hidraw1");
    EXPECT_EQ(found[1].vendor_id, 0xBEEF);
    EXPECT_EQ(found[1].product_id, 0xFFFF);
}

TEST_F(HidrawTest, DescriptorFeatureOutputAndInputReports) {
    auto& sim = bus.add_device();
    auto device = open(sim.node());
    ASSERT_TRUE(device);

    std::vector<uint8_t> raw;
    ASSERT_EQ(device->read_report_descriptor(raw), 0);
    EXPECT_EQ(raw, sim.report_descriptor());
    int error = -1;
    auto info = device->report_descriptor_info(error);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->caps.usage_page, 0xFA00);

    // 61 bytes: the report id in byte 0 and 60 bytes of data. A report id the simulated device
    // does not know gives EINVAL.
    std::vector<uint8_t> feature(61, 0);
    feature[0] = zelm::sim::kSimVersionReportId;
    size_t length = 0;
    ASSERT_EQ(device->get_feature_report(feature, length), 0);
    EXPECT_EQ(length, 61u);
    EXPECT_EQ(feature[1], 0x04);  // header 0x01020304, little-endian
    feature[0] = 0x77;            // no such report
    EXPECT_EQ(device->get_feature_report(feature, length), EINVAL);

    // Byte 0 is the offer report id and byte 4 carries a token. The simulator records the report
    // exactly as sent.
    std::vector<uint8_t> offer(17, 0);
    offer[0] = zelm::sim::kSimOfferReportId;
    offer[4] = 0x5A;  // token
    ASSERT_EQ(device->set_output_report(offer), 0);
    ASSERT_EQ(sim.offers().size(), 1u);
    EXPECT_EQ(sim.offers()[0], offer);

    std::vector<uint8_t> in(17, 0);
    // The simulated device answers the offer with an input report that echoes the token at byte 4
    // and has 1 at byte 13.
    const auto r = device->read_input_report(in, 100, nullptr);
    ASSERT_EQ(r.status, ReadStatus::ok);
    EXPECT_EQ(r.length, 17u);
    EXPECT_EQ(in[0], zelm::sim::kSimOfferResponseId);
    EXPECT_EQ(in[4], 0x5A);
    EXPECT_EQ(in[13], 1);  // accepted
}

TEST_F(HidrawTest, ReadTimesOutOnTheProcessClock) {
    auto device = open(bus.add_device().node());
    ASSERT_TRUE(device);
    // With a manual clock installed, the read's timeout is counted on that clock. A 250 ms timeout
    // advances it by 250 to 252 ms.
    auto clock = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped(clock);
    std::vector<uint8_t> in(17);
    const uint64_t start = clock->now_ms();
    EXPECT_EQ(device->read_input_report(in, 0, nullptr).status, ReadStatus::timeout);
    EXPECT_EQ(clock->now_ms(), start);  // 0: one attempt, no wait
    EXPECT_EQ(device->read_input_report(in, 250, nullptr).status, ReadStatus::timeout);
    EXPECT_GE(clock->now_ms() - start, 250u);
    EXPECT_LE(clock->now_ms() - start, 252u);
}

TEST_F(HidrawTest, CancelEndsAWaitingReadFromAnotherThread) {
    auto device = open(bus.add_device().node());
    ASSERT_TRUE(device);
    std::atomic<bool> cancel{false};
    std::vector<uint8_t> in(17);
    auto before = zelm::sys::now_ms();
    // The reader waits with a ten-minute timeout, so only the flag set 20 ms later can end it in
    // under five seconds.
    std::thread reader(
        [&] { EXPECT_EQ(device->read_input_report(in, 600000, &cancel).status, ReadStatus::cancelled); });
    zelm::sys::sleep_ms(20);
    cancel = true;
    reader.join();
    EXPECT_LT(zelm::sys::now_ms() - before, 5000u);
    // Already cancelled: no wait at all.
    EXPECT_EQ(device->read_input_report(in, 600000, &cancel).status, ReadStatus::cancelled);
}

TEST_F(HidrawTest, EmptyReadIsTheEndOfTheNodeNotAReport) {
    auto& sim = bus.add_device();
    auto device = open(sim.node());
    ASSERT_TRUE(device);
    // The simulator delivers a zero-length read, and the read gives an error with EIO instead of
    // ok with length 0.
    sim.push_input_report({});
    std::vector<uint8_t> in(17);
    const auto r = device->read_input_report(in, 100, nullptr);
    EXPECT_EQ(r.status, ReadStatus::error);
    EXPECT_EQ(r.error, EIO);
}

TEST_F(HidrawTest, VanishedDeviceFailsEveryOperation) {
    auto& sim = bus.add_device();
    zelm::sim::CfuScript script;
    // With disappear_at_offer, the simulated device takes the offer and then vanishes. The long
    // read then ends with EIO instead of waiting, and later writes and descriptor reads fail.
    script.disappear_at_offer = true;
    sim.set_script(script);
    auto device = open(sim.node());
    ASSERT_TRUE(device);
    std::vector<uint8_t> offer(17, 0);
    offer[0] = zelm::sim::kSimOfferReportId;
    ASSERT_EQ(device->set_output_report(offer), 0);  // taken, then gone
    std::vector<uint8_t> in(17);
    const auto r = device->read_input_report(in, 600000, nullptr);
    EXPECT_EQ(r.status, ReadStatus::error);
    EXPECT_EQ(r.error, EIO);
    EXPECT_NE(device->set_output_report(offer), 0);
    std::vector<uint8_t> raw;
    EXPECT_NE(device->read_report_descriptor(raw), 0);

    int error = 0;
    // Only one device was added to this bus, so hidraw9 does not exist and open reports ENOENT.
    EXPECT_FALSE(Device::open("/dev/hidraw9", error));
    EXPECT_EQ(error, ENOENT);
}

}  // namespace
