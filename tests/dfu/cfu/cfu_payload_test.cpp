// Payload files: the check of CFU_Load_Firmware_Info and the record reader
// of the update.
#include <gtest/gtest.h>

#include <sstream>

#include "cfu/cfu_payload.h"
#include "cfu_test_support.h"
#include "zelm_dfu.h"

namespace {

using cfu_test::payload;
using cfu_test::Record;

// A payload is a sequence of 57-byte records: 4 address bytes, a length, then 52 data bytes. The
// file is accepted only if it is non-empty, has no partial record, starts at address 0, places
// each record 52 after the previous one, and keeps every length within 1..52; a failed check gives
// 3, which is DFU_ERR_FILE.
TEST(CfuPayload, LoadFirmwareInfoChecksTheWholeFile) {
    cfu_test::TempDir dir;
    auto two = payload({{0, 52, 1}, {52, 52, 2}});
    const std::vector<uint8_t> cut(two.begin(), two.end() - 1);
    std::vector<uint8_t> extra(two.size() + 1, 0);
    std::copy(two.begin(), two.end(), extra.begin());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        int expected;
    };
    const Case cases[] = {
        {"two records", two, 0},
        {"short last record", payload({{0, 52, 1}, {52, 7, 2}}), 0},
        {"second address 53", payload({{0, 52, 1}, {53, 52, 2}}), 3},
        {"first address not 0", payload({{52, 52, 1}}), 3},
        {"empty", {}, 3},
        {"cut inside a record", cut, 3},
        {"a byte too many", extra, 3},
        {"length 0", payload({{0, 0, 1}}), 3},
        {"length 53", payload({{0, 53, 1}}), 3},
    };
    for (const Case& c : cases) {
        const auto file = dir.write("payload.bin", c.bytes);
        EXPECT_EQ(CFU_Load_Firmware_Info(nullptr, cfu_test::wide(file).c_str(), 0), c.expected) << c.name;
    }
    // A missing file is DFU_ERR_FILE, like a malformed one, but a null path is CFU_E_INVALIDARG.
    EXPECT_EQ(CFU_Load_Firmware_Info(nullptr, cfu_test::wide(dir.path() / "missing.bin").c_str(), 0),
              DFU_ERR_FILE);
    EXPECT_EQ(CFU_Load_Firmware_Info(nullptr, nullptr, 0), CFU_E_INVALIDARG);
}

TEST(CfuPayload, ReadPayloadRecordFillsTheContentReportOrRefusesAPartialRecord) {
    cfu_test::CapturedDebugOutput output;
    auto bytes = payload({{0x01020304, 10, 0x40}, {0x01020338, 52, 0x80}});
    // Dropping the last byte leaves the second record partial.
    bytes.resize(bytes.size() - 1);  // the second record is cut
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::array<uint8_t, kCfuContentReportBytes> content{};
    uint32_t address = 0;

    ASSERT_EQ(ReadPayloadRecord(in, content, address), PayloadRead::record);
    EXPECT_EQ(address, 0x01020304u);
    // Content layout: byte 2 holds the length, bytes 5..8 the address little-endian (0x04 at 5,
    // 0x01 at 8), and the data starts at byte 9.
    EXPECT_EQ(content[2], 10);
    EXPECT_EQ(content[5], 0x04);
    EXPECT_EQ(content[8], 0x01);
    EXPECT_EQ(content[9], 0x40);
    // Data byte 51 sits at 9 + 51 = 60 and equals 0x40 + 51, so all 52 data bytes are copied even
    // though the length is 10.
    EXPECT_EQ(content[60], 0x40 + 51);  // the whole record is consumed, padding included
    // A partial record is reported as malformed, which keeps it apart from a clean end of stream.
    EXPECT_EQ(ReadPayloadRecord(in, content, address), PayloadRead::malformed);

    std::istringstream empty;
    EXPECT_EQ(ReadPayloadRecord(empty, content, address), PayloadRead::end);
    EXPECT_NE(output.text().find("Stream reached the end of file\n"), std::string::npos);
}

}  // namespace
