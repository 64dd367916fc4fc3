// Listing CFU devices on a simulated HID bus, and the list record.
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>

#include "cfu/cfu_state.h"
#include "cfu_device.h"
#include "cfu_test_support.h"
#include "zelm_dfu.h"

namespace {

using zelm::sim::CfuDeviceConfig;

// Four simulated hidraw nodes, of which only hidraw0 and hidraw3 are CFU devices with a usable
// version report.
class CfuDevicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        bus.add_device();  // hidraw0: a CFU device
        CfuDeviceConfig consumer;
        consumer.usage_page = 0x000C;  // hidraw1: another top-level collection
        bus.add_device(consumer);
        CfuDeviceConfig short_version;
        // A 12-byte version report, one byte short of the 13 the listing needs, so this node is
        // skipped with a message.
        short_version.version_report_length = 11;  // hidraw2: 12-byte version report
        bus.add_device(short_version);
        CfuDeviceConfig other;
        other.vendor_id = 0xBEEF;
        other.product_id = 0x0002;
        bus.add_device(other);  // hidraw3: a CFU device of other ids
    }

    // The list is filled with 0xAA first so fields CFU_GetList leaves unwritten show up. If count
    // is left as is, 0xAAAAAAAA read as int32_t is negative, and the loop adds nothing.
    std::vector<std::pair<uint16_t, std::wstring>> listed(int expected_result = 0) {
        CFU_DeviceList list;
        std::memset(&list, 0xAA, sizeof list);
        EXPECT_EQ(CFU_GetList(&list), expected_result);
        std::vector<std::pair<uint16_t, std::wstring>> out;
        for (int32_t i = 0; i < list.count; ++i) out.emplace_back(list.vendor_id[i], list.path[i]);
        return out;
    }

    zelm::sim::SimHidBus bus;
};

// The listing keeps node order and skips both the consumer-page collection and the node with the
// short version report.
TEST_F(CfuDevicesTest, ListsOnlyCfuCollectionsWithAVersionReport) {
    cfu_test::CapturedDebugOutput output;
    ASSERT_EQ(CFU_Initialize(nullptr, 0, 0), 0);
    const auto devices = listed();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], std::make_pair(uint16_t{0xCF00}, std::wstring(L"/dev/hidraw0")));
    EXPECT_EQ(devices[1], std::make_pair(uint16_t{0xBEEF}, std::wstring(L"/dev/hidraw3")));

    const std::string text = output.text();
    EXPECT_NE(text.find("Found device 0:\nHeader 0x01020304\nFwVersion 2.4660.7\nProperty 0xA5A50001\n"
                        "from device /dev/hidraw0\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Found device 1:"), std::string::npos);
    EXPECT_NE(text.find("Expected report length of 13 and got 12\n"), std::string::npos);

    CfuState* state = GetCfuState();
    std::lock_guard lock(state->mutex);
    ASSERT_EQ(state->versions.size(), 2u);
    // Worked decode of this report: bytes 1..4 read little-endian give header 0x01020304; byte 5
    // is 2, bytes 6..7 give 0x1234 = 4660, and byte 8 is 7, so FwVersion is 2.4660.7; bytes 9..12
    // give property 0xA5A50001.
    const std::array<uint8_t, 13> version = {0x20, 0x04, 0x03, 0x02, 0x01, 2,   0x34,
                                             0x12, 7,    0x01, 0x00, 0xA5, 0xA5};
    EXPECT_EQ(state->versions[0].report, version);
    // devices and versions run in parallel, so index 1 is hidraw3 with its own product id.
    EXPECT_EQ(state->devices[1].product_id, 0x0002);
}

// Product 0 matches any product of the vendor, and a nonzero id has to match exactly, whatever its
// form.
TEST_F(CfuDevicesTest, IdsAreComparedAsNumbers) {
    struct Case {
        uint16_t vendor, product;
        std::vector<std::wstring> paths;
    };
    const Case cases[] = {
        {0xBEEF, 0, {L"/dev/hidraw3"}},
        {0xBEEF, 0x0002, {L"/dev/hidraw3"}},
        {0xCF00, 0x0001, {L"/dev/hidraw0"}},
        {0xCF00, 0x0002, {}},
        {0x0001, 0, {}},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CFU_Initialize(nullptr, c.vendor, c.product), 0);
        std::vector<std::wstring> paths;
        // An empty filtered list must give CFU_ERROR_NOT_FOUND rather than 0.
        for (const auto& d : listed(c.paths.empty() ? CFU_ERROR_NOT_FOUND : 0)) paths.push_back(d.second);
        EXPECT_EQ(paths, c.paths) << std::hex << c.vendor << ":" << c.product;
    }
    // The last case's filter 0x0001 matches nothing, so a download with a handle stops at the
    // lookup; a null handle gives CFU_E_INVALIDARG.
    CFU_Handle handle{};
    EXPECT_EQ(CFU_Download(&handle, nullptr, L"/no/payload.bin", 1, 1), CFU_ERROR_NOT_FOUND);
    EXPECT_EQ(CFU_Download(nullptr, nullptr, L"/no/payload.bin", 1, 1), CFU_E_INVALIDARG);
}

TEST(CfuDeviceList, NullAndOverfullListsAreHandled) {
    EXPECT_EQ(CFU_GetList(nullptr), CFU_E_UNEXPECTED);

    CfuState* state = GetCfuState();
    {
        std::lock_guard lock(state->mutex);
        state->devices.clear();
        // 101 devices with 300-character paths exceed both the 100-entry list and the path field,
        // which keeps 255 characters.
        for (uint16_t i = 0; i < 101; ++i) state->devices.push_back({i, 1, std::wstring(300, L'a' + i % 26)});
    }
    struct Guarded {
        CFU_DeviceList list;
        uint8_t guard[4096];
    };
    auto guarded = std::make_unique<Guarded>();
    std::memset(guarded.get(), 0xAA, sizeof *guarded);
    EXPECT_EQ(CFU_GetList(&guarded->list), 0);
    EXPECT_EQ(guarded->list.count, 100);
    EXPECT_EQ(guarded->list.vendor_id[99], 99);
    EXPECT_EQ(std::wcslen(guarded->list.path[99]), 255u);
    EXPECT_EQ(guarded->list.path[0][0], L'a');
    // Each guard byte after the list must still be 0xAA, so nothing was written past the struct.
    for (uint8_t b : guarded->guard) ASSERT_EQ(b, 0xAA);

    {
        std::lock_guard lock(state->mutex);
        state->devices.clear();
    }
    std::memset(&guarded->list, 0xAA, sizeof guarded->list);
    // With no devices the count is written as 0, not left at the 0xAA fill.
    EXPECT_EQ(CFU_GetList(&guarded->list), CFU_ERROR_NOT_FOUND);
    EXPECT_EQ(guarded->list.count, 0);
}

}  // namespace
