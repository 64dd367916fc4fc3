// DFU_Load_Firmware_Info and DFU_Load_Firmware_Info2: the suffix fields and
// the identity read from small synthetic images of each chip family.
#include <cstdlib>
#include <mutex>
#include <optional>

#include "exports_fixture.h"

namespace {

// Builds a zero-filled image; at() writes through bytes.at, so a write past the end throws instead
// of growing the image, and every setter returns *this so writes chain.
struct Image {
    Bytes bytes;
    explicit Image(size_t n) : bytes(n, 0) {}
    Image& at(size_t i, std::initializer_list<uint8_t> v) {
        for (uint8_t b : v) bytes.at(i++) = b;
        return *this;
    }
    Image& le16(size_t i, uint16_t v) { return at(i, {uint8_t(v), uint8_t(v >> 8)}); }
    // Partition entry n: start and length in 4096-byte units.
    Image& entry(size_t n, uint16_t start, uint16_t length) {
        // Entries sit 5 bytes apart from offset 518, with the start at +0 and the length at +2:
        // entry 1's start is at 523 and its length at 525, and the fifth byte of each entry stays
        // zero.
        return le16(518 + 5 * n, start).le16(520 + 5 * n, length);
    }
};

constexpr size_t kUnit = 4096;

// A partitioned image: two entries, code headers with these magics at
// entry 0's start and end, a 24-bit version in the second header.
Image partitioned(uint8_t family, uint16_t magic1, uint16_t magic2, size_t length = 3 * kUnit + 139) {
    Image img(length);
    // Byte 2 holds the family and byte 517 the value 2; entry 0 spans units 1 to 3, so its headers
    // go at 4096 and 12288.
    img.at(2, {family}).at(517, {2}).entry(0, 1, 2).entry(1, 4, 3);
    // Each write is skipped when it would not fit, so a shortened image lacks the later fields
    // instead of throwing; the default length 3*4096+139 = 12427 just holds the last byte, at
    // 12426.
    if (kUnit + 2 <= length) img.le16(kUnit, magic1);
    if (3 * kUnit + 2 <= length) img.le16(3 * kUnit, magic2);
    if (3 * kUnit + 138 <= length) img.at(3 * kUnit + 136, {0x01, 0x02});
    if (3 * kUnit + 139 <= length) img.at(3 * kUnit + 138, {0x03});
    return img;
}

// version and code_size are what DFU_FirmwareInfo reports, and version_wide is what
// DFU_FirmwareInfo2 reports; code_size_wide stays empty when both exports give the same code size.
struct Expected {
    uint16_t version;
    uint32_t version_wide;
    uint32_t code_size;
    std::optional<uint32_t> code_size_wide = {};  // DFU_FirmwareInfo2's, when it differs
};

class FirmwareInfoExport : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(dir_.empty()); }
    std::string write(const std::string& name, const Bytes& bytes) {
        const auto p = dir_ / name;
        FILE* f = std::fopen(p.c_str(), "wb");
        EXPECT_NE(f, nullptr);
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return p.string();
    }
    zelm::test::TempFolder folder_{"fwinfo-test"};
    const std::filesystem::path dir_ = folder_.path();
};

TEST_F(FirmwareInfoExport, IdentityOfEachFamilyAndOfImagesTooShortForIt) {
    // Families A and > read both fields big-endian: 0x12,0x34 at 8338 gives version 0x1234, and 00
    // 01 80 00 at 8492 gives code size 0x18000; 8496 bytes is the shortest image that holds that
    // field, so 8495 reports zeros.
    const Image a = Image(8496).at(2, {'A'}).at(8338, {0x12, 0x34}).at(8492, {0x00, 0x01, 0x80, 0x00});
    const Image b = Image(9000).at(2, {'>'}).at(8338, {0xAB, 0xCD}).at(8492, {0x00, 0x20, 0x00, 0x00});
    // Dropping the first four bytes keeps the version at offsets 257 and 258 but turns the code
    // size to 0; the wide version puts those two bytes above a zero low byte, so 0x0507 becomes
    // 0x050700.
    const Image nine = Image(300).at(0, {0x00, 0x11, 0xC9, 0x0B, 0x89, 0x1B}).at(256, {'9', 0x05, 0x07});
    const Image nine_no_units = Image(300).at(4, {0x89, 0x1B}).at(256, {'9', 0x05, 0x07});
    // Entry 1 starts later than entry 0 and decides the code size.
    const uint32_t size47 = (4 + 3) * kUnit;
    // Entry 0 starts at unit 5, after entry 1 at unit 2, so the headers at units 5 and 6 are the
    // ones read, giving a code size of (5+1)*4096 = 24576 even though entry 1 ends later, at unit
    // 11.
    Image lower = partitioned('D', 0x2C95, 0x2D95, 6 * kUnit + 139);
    lower.entry(0, 5, 1)
        .entry(1, 2, 9)
        .le16(5 * kUnit, 0x2C95)
        .le16(6 * kUnit, 0x2D95)
        .at(6 * kUnit + 136, {7, 8, 9});

    // When the image is cut at 3*4096+138, only the wide version's third byte is missing: the
    // narrow version survives, while DFU_FirmwareInfo2 reports both version and code size as 0.
    struct Case {
        const char* name;
        Bytes image;
        Expected expected;
    } cases[] = {
        {"family A", a.bytes, {0x1234, 0x1234, 0x18000}},
        {"family >", b.bytes, {0xABCD, 0xABCD, 0x200000}},
        {"family A, one byte short of the code size", Image(8495).at(2, {'A'}).bytes, {0, 0, 0}},
        {"family A, shorter than the version", Image(100).at(2, {'A'}).bytes, {0, 0, 0}},
        {"9 image", nine.bytes, {0x0507, 0x050700, 16 * 4096}},
        {"9 image without units", nine_no_units.bytes, {0x0507, 0x050700, 0}},
        {"family <", partitioned('<', 0x2995, 0x2A95).bytes, {0x0102, 0x010203, size47}},
        {"family D", partitioned('D', 0x2C95, 0x2D95).bytes, {0x0102, 0x010203, size47}},
        {"other family, masked magics", partitioned('E', 0x2395, 0x3B95).bytes, {0x0102, 0x010203, size47}},
        {"family < with other magics", partitioned('<', 0x2C95, 0x2D95).bytes, {0, 0, size47}},
        {"greatest start chosen", lower.bytes, {0x0708, 0x070809, 6 * kUnit}},
        {"second header's version past the end",
         partitioned('D', 0x2C95, 0x2D95, 3 * kUnit + 100).bytes,
         {0, 0, 0}},
        {"only the wide version's last byte past the end",
         partitioned('D', 0x2C95, 0x2D95, 3 * kUnit + 138).bytes,
         {0x0102, 0, size47, 0}},
        {"first header past the end", partitioned('D', 0x2C95, 0x2D95, 2000).bytes, {0, 0, 0}},
        {"partition table past the end", Image(520).at(2, {'D'}).at(517, {1}).bytes, {0, 0, 0}},
        {"three bytes", Image(3).at(2, {'A'}).bytes, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is rewritten for each case with a suffix naming vendor 0x1234, product
        // 0x5678 and release 0x0305, and both exports are called with a null handle.
        const std::string path = write("fw.bin", with_suffix(c.image, 0x1234, 0x5678, 0x0305));
        DFU_FirmwareInfo info{};
        DFU_FirmwareInfo2 info2{};
        ASSERT_EQ(DFU_Load_Firmware_Info(nullptr, path.c_str(), &info), 0);
        ASSERT_EQ(DFU_Load_Firmware_Info2(nullptr, path.c_str(), &info2), 0);
        EXPECT_EQ(field(info.version), c.expected.version);
        EXPECT_EQ(field(info.code_size), c.expected.code_size);
        EXPECT_EQ(field(info2.version), c.expected.version_wide);
        EXPECT_EQ(field(info2.code_size), c.expected.code_size_wide.value_or(c.expected.code_size));
    }
}

TEST_F(FirmwareInfoExport, SuffixFieldsAndRefusedFiles) {
    const Bytes file = with_suffix(Image(100).at(2, {'A'}).bytes, 0x1234, 0x5678, 0x0305);
    const std::string path = write("fw.bin", file);
    DFU_FirmwareInfo info{};
    ASSERT_EQ(DFU_Load_Firmware_Info(nullptr, path.c_str(), &info), 0);
    // The CRC field covers every byte except the last four, which is where the DFU suffix keeps
    // the CRC itself.
    EXPECT_EQ(field(info.crc), dfu_suffix_crc(file.data(), file.size() - 4));
    EXPECT_EQ(field(info.bcd_dfu), 0x0100);
    EXPECT_EQ(field(info.vendor_id), 0x1234);
    EXPECT_EQ(field(info.product_id), 0x5678);
    EXPECT_EQ(field(info.device_release), 0x0305);

    Bytes bad_crc = file;
    bad_crc[0] ^= 1;
    struct Case {
        const char* name;
        std::string path;
        int result;
    } cases[] = {
        {"suffix names no device", write("any.bin", with_suffix(Bytes(100, 0), 0xFFFF, 0xFFFF, 0xFFFF)), 3},
        {"no suffix", write("raw.bin", Bytes(100, 0)), 65},
        {"broken CRC", write("crc.bin", bad_crc), 65},
        {"missing file", (dir_ / "missing.bin").string(), 66},
        {"\"-\" is a file name, not standard input", "-", 66},
    };
    // Both exports give the same code in each case: 3 for a suffix naming no device, 65 for a
    // missing suffix or a bad CRC, and 66 when the file cannot be opened.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DFU_FirmwareInfo out{};
        out.version = 0x7777;
        DFU_FirmwareInfo2 out2{};
        out2.version = 0x7777;
        EXPECT_EQ(DFU_Load_Firmware_Info(nullptr, c.path.c_str(), &out), c.result);
        EXPECT_EQ(DFU_Load_Firmware_Info2(nullptr, c.path.c_str(), &out2), c.result);
        EXPECT_EQ(field(out.version), 0x7777);  // not written on failure
        EXPECT_EQ(field(out2.version), 0x7777u);
    }
}

std::mutex g_mutex;
std::vector<std::string> g_lines;
// g_lines is never cleared, so lines from earlier tests remain, but the search needs only one
// match; the mutex serialises the sink's appends with the test's read.
void capture(const char* line) {
    std::lock_guard lock(g_mutex);
    g_lines.emplace_back(line);
}

// The handle's log callback becomes the library-wide sink, which the
// loader logs through, with or without a context.
TEST_F(FirmwareInfoExport, LoaderLogsThroughTheHandlesLogCallback) {
    // The handle is never initialised and only its log_callback is set, yet the loader still
    // reports the failed open through it.
    DFU_Handle bare{};
    bare.log_callback = capture;
    DFU_FirmwareInfo info{};
    const std::string missing = (dir_ / "missing.bin").string();
    EXPECT_EQ(DFU_Load_Firmware_Info(&bare, missing.c_str(), &info), DFU_ERR_FILE_OPEN);
    std::lock_guard lock(g_mutex);
    bool found = false;
    for (const auto& l : g_lines)
        found = found || l.find("Could not open file " + missing) != std::string::npos;
    EXPECT_TRUE(found);
}

}  // namespace
