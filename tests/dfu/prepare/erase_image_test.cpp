// The erase images: sizes, markers, checksums and suffix of each family,
// the family a device's ids name, and the erase size limits.
#include <gtest/gtest.h>

#include <climits>

#include "file/dfu_crc.h"
#include "file/dfu_file.h"
#include "prepare/erase_image.h"
#include "sim/firmware_update.h"
#include "vendor/maker_ids.h"

namespace {

// Checks the erase-image helpers without a camera. erase_size_bytes turns megabits into bytes.
// erase_family_from_ids maps vendor, product and bcdDevice either to a family, or to a verdict
// that the maker's family is unknown or must be asked of the camera. build_erase_image lays out
// the image for a family and a byte size. The layout tests walk each image byte by byte, then pass
// it to sim::erase_image_range, the simulated camera's parser. A layout that parser rejects
// therefore fails here, not as unerased flash in the end-to-end tests.
constexpr uint16_t M = kMakerVendorId;

// XOR over the inclusive range from..to, seeded with 0x78; for the 'A' and '>' header it covers
// bytes 0..61, and the result is expected in byte 63.
uint8_t xor_sum(const std::vector<uint8_t>& b, size_t from, size_t to) {
    uint8_t s = 0x78;
    for (size_t i = from; i <= to; ++i) s ^= b[i];
    return s;
}

// Half-open count over [from, to) of bytes other than the erased value 0xFF.
size_t count_not_ff(const std::vector<uint8_t>& b, size_t from, size_t to) {
    size_t n = 0;
    for (size_t i = from; i < to; ++i) n += b[i] != 0xFF;
    return n;
}

TEST(EraseSize, MegabitsMustFitTheUnitField) {
    // One megabit is 0x20000 bytes; 2047 Mbit gives 65504 units of 4096 bytes each (2047 * 0x20000
    // / 65504 = 4096). Zero, negatives and anything from 2048 upward yield no value.
    EXPECT_EQ(erase_size_bytes(1), 0x20000u);
    EXPECT_EQ(erase_size_bytes(4), 0x80000u);
    EXPECT_EQ(erase_size_bytes(2047), 2047u * 0x20000u);  // 65504 units
    for (int bad : {0, -1, 2048, 0x8000, INT_MAX, INT_MIN}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(erase_size_bytes(bad).has_value());
    }
}

TEST(EraseFamily, FromTheDeviceIds) {
    using Kind = EraseFamilyLookup::Kind;
    struct Case {
        uint16_t vendor, product, bcd;
        Kind kind;
        char family;
    };
    // bcdDevice only changes the answer for some products: for 0x0B1E, 0x2301 gives '9' and 0x2300
    // gives '>'. For 0x0B22, 0x3210 gives '<', 0x5001 'K' and 0x0100 'D'. Unlisted maker products
    // are UnknownMaker, while 0x2BAE and a foreign vendor go to the camera.
    const Case cases[] = {
        {M, 0x0B1D, 0, Kind::Known, 'A'},        {M, 0x0B1E, 0x2301, Kind::Known, '9'},
        {M, 0x0B1E, 0x2300, Kind::Known, '>'},   {M, 0x0B20, 0, Kind::Known, '<'},
        {M, 0x0B24, 0, Kind::Known, '<'},        {M, 0x0B22, 0x3210, Kind::Known, '<'},
        {M, 0x0B25, 0x4400, Kind::Known, 'H'},   {M, 0x0B22, 0x5001, Kind::Known, 'K'},
        {M, 0x0B22, 0x0100, Kind::Known, 'D'},   {M, 0x0B2A, 0, Kind::Known, 'G'},
        {M, 0x0B32, 0, Kind::Known, 'K'},        {M, 0x0B27, 0, Kind::UnknownMaker, 0},
        {M, 0x0BFF, 0, Kind::UnknownMaker, 0},   {M, 0x2BAE, 0, Kind::AskCamera, 0},
        {0x1234, 0x0B1D, 0, Kind::AskCamera, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.vendor << ":" << c.product << " " << c.bcd);
        const EraseFamilyLookup f = erase_family_from_ids(c.vendor, c.product, c.bcd);
        EXPECT_EQ(f.kind, c.kind);
        if (c.kind == Kind::Known) {
            EXPECT_EQ(f.family, static_cast<uint8_t>(c.family));
        }
    }
}

TEST(EraseImage, FamiliesAAndGreaterThan) {
    for (uint8_t family : {'A', '>'}) {
        // For these families the image length equals the requested size exactly.
        const std::vector<uint8_t> b = build_erase_image(family, 0x40000);
        ASSERT_EQ(b.size(), 0x40000u);
        EXPECT_EQ(b[0], 0x01);
        EXPECT_EQ(b[1], 0xF3);
        EXPECT_EQ(b[2], family);
        EXPECT_EQ((std::vector<uint8_t>(b.begin() + 36, b.begin() + 43)),
                  (std::vector<uint8_t>{0x03, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00}));
        EXPECT_EQ(b[63], xor_sum(b, 0, 61));
        EXPECT_EQ(b[127], xor_sum(b, 64, 67));
        // Markers and the two checksum bytes; everything else erased.
        EXPECT_EQ(count_not_ff(b, 0, b.size()), 10u + (b[63] != 0xFF) + (b[127] != 0xFF));
        EXPECT_TRUE(sim::erase_image_range(b, 0x100000).has_value());
    }
}

TEST(EraseImage, FamilyNineHasAFixedSize) {
    // The requested 0x200000 is ignored; family '9' always yields 0x11000 bytes.
    const std::vector<uint8_t> b = build_erase_image('9', 0x200000);
    ASSERT_EQ(b.size(), 0x11000u);
    EXPECT_EQ((std::vector<uint8_t>(b.begin(), b.begin() + 6)),
              (std::vector<uint8_t>{0x00, 0x10, 0xC9, 0x0B, 0x89, 0x1B}));
    EXPECT_EQ(b[256], '9');
    EXPECT_EQ(b[257], 0);
    EXPECT_EQ(b[258], 0);
    EXPECT_EQ(count_not_ff(b, 6, 256), 0u);
    EXPECT_EQ(count_not_ff(b, 259, b.size()), 0u);
    EXPECT_TRUE(sim::erase_image_range(b, 0x100000).has_value());
}

TEST(EraseImage, PartitionedFamiliesCarryAHeaderAndAValidSuffix) {
    const struct {
        uint8_t family;
        uint16_t product;
    } cases[] = {{'<', 0x0B20}, {0x60, 0x0B20}, {'D', 0x0B22}, {'E', 0x0B26}, {'F', 0x0B28},
                 {'G', 0x0B2A}, {'H', 0x0B2C},  {'I', 0x0B2E}, {'J', 0x0B30}, {'K', 0x0B32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.family);
        const uint32_t size = 2 * 0x20000;  // 2 Mbit
        const std::vector<uint8_t> b = build_erase_image(c.family, size);
        // Layout: the requested size plus 0x1000 bytes, plus the 16-byte DFU suffix.
        ASSERT_EQ(b.size(), size + 0x1010u);
        // Little-endian 16-bit value in bytes 0..1, expected to be 1000.
        EXPECT_EQ(b[0] | b[1] << 8, 1000);
        // Family 0x60 is written into the header as '<'.
        EXPECT_EQ(b[2], c.family == 0x60 ? '<' : c.family);
        EXPECT_EQ(b[3], 0xFF);
        EXPECT_TRUE(std::equal(kEraseDeviceValue.begin(), kEraseDeviceValue.end(), b.begin() + 4));
        EXPECT_EQ(count_not_ff(b, 36, 512), 0u);
        EXPECT_EQ((std::vector<uint8_t>(b.begin() + 512, b.begin() + 522)),
                  (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x05, 0x01, 0x00, 0x00, 0x40, 0x00}));
        // Bytes 522..541 are all zero, and byte 542 holds the XOR of bytes 0..541.
        EXPECT_EQ(std::count(b.begin() + 522, b.begin() + 542, 0), 20);
        EXPECT_EQ(b[542], xor_sum(b, 0, 541));
        EXPECT_EQ(b[543], 0xFF);
        // Everything after the header, up to where the suffix starts, is erased.
        EXPECT_EQ(count_not_ff(b, 544, size + 0x1000), 0u);

        // The suffix loads as a valid DFU suffix naming the family's product.
        DfuFile f;
        ASSERT_EQ(
            dfu_load_buffer(&f, b.data(), static_cast<uint32_t>(b.size()), DFU_SUFFIX_NEEDED, nullptr, false),
            0);
        EXPECT_EQ(f.idVendor, M);
        EXPECT_EQ(f.idProduct, c.product);
        EXPECT_EQ(f.bcdDevice, 0xFF01);
        EXPECT_EQ(f.bcdDFU, 0x0100);
        EXPECT_EQ(f.suffix_size, 16);

        // The camera reads the header sector and erases the length it names.
        const std::vector<uint8_t> sent(b.begin(), b.end() - 16);
        const auto range = sim::erase_image_range(sent, 0x100000);
        ASSERT_TRUE(range.has_value());
        EXPECT_EQ(range->offset, 0u);
        EXPECT_EQ(range->length, size);
    }
}

TEST(EraseImage, CorruptedImagesAreNotErasures) {
    // The simulated camera refuses a damaged header, so the end-to-end erase
    // tests see a builder fault as flash that is not erased.
    std::vector<uint8_t> a = build_erase_image('A', 0x20000);
    // Flipping one bit of the header checksum is enough for the parser to refuse the image.
    a[63] ^= 1;
    EXPECT_FALSE(sim::erase_image_range(a, 0x100000).has_value());
    std::vector<uint8_t> p = build_erase_image('D', 0x20000);
    // The suffix is dropped first so the corruption is tested on what the camera receives.
    p.resize(p.size() - 16);
    p[20] ^= 1;  // the device value
    EXPECT_FALSE(sim::erase_image_range(p, 0x100000).has_value());
}

TEST(EraseImage, FamiliesWithoutALayoutGiveNoImage) {
    for (uint8_t family : {0x00, 0x42, 0x43, 0x4C, 0x87, 0x3F}) {  // B, C, L, ?
        SCOPED_TRACE(family);
        EXPECT_TRUE(build_erase_image(family, 0x20000).empty());
    }
}

}  // namespace
