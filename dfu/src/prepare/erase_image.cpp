/*
 * Produces the synthetic flash-erase images and the lookups that feed them. A megabit count
 * becomes a byte size, the device's vendor, product and release ids become a family byte, and a
 * family becomes the product id its suffix names. build_erase_image picks one of three layouts by
 * family: an image of exactly size bytes with two XOR checksums, a fixed-length '9' image, or a
 * 4096-byte header followed by size erased bytes and a CRC-checked DFU suffix. Each layout starts
 * as a buffer of 0xFF, so any byte no field writes stays 0xFF.
 */
#include "prepare/erase_image.h"

#include <algorithm>

#include "file/dfu_crc.h"
#include "file/dfu_file.h"
#include "file/dfu_suffix.h"
#include "vendor/maker_ids.h"

namespace {

// Start value of every XOR checksum here, so four untouched 0xFF bytes sum to 0x78 ^ 0xFF ^ 0xFF ^
// 0xFF ^ 0xFF = 0x78.
constexpr uint8_t kSumSeed = 0x78;

// Little-endian: put16(b, at, 0x0103) stores 0x03 and then 0x01, with no bounds check.
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

void put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Both ends are read, so to_inclusive must lie inside b.
uint8_t xor_sum(const std::vector<uint8_t>& b, size_t from, size_t to_inclusive) {
    uint8_t sum = kSumSeed;
    for (size_t i = from; i <= to_inclusive; ++i) sum ^= b[i];
    return sum;
}

// Families with the header-and-suffix layout are '<', 0x60 and each letter 'D' through 'K'.
bool partitioned(uint8_t family) {
    return family == '<' || family == 0x60 || (family >= 'D' && family <= 'K');
}

// Both checksums are taken last, after every field is in place. Byte 62 lies outside the first sum
// and stays 0xFF.
std::vector<uint8_t> build_a(uint8_t family, uint32_t size) {
    std::vector<uint8_t> b(size, 0xFF);
    b[0] = erase_a::kMagic[0];
    b[1] = erase_a::kMagic[1];
    b[erase_a::kFamily] = family;
    put32(b, erase_a::kWord103, 0x103);
    put16(b, erase_a::kWordOne, 1);
    b[erase_a::kZero] = 0;
    b[erase_a::kSum1] = xor_sum(b, 0, 61);
    // Bytes 64..67 are never written here, so this sum is 0x78 in every image of this layout.
    b[erase_a::kSum2] = xor_sum(b, 64, 67);
    return b;
}

// Ignores the requested size: the length is always erase_9::kSize.
std::vector<uint8_t> build_9() {
    std::vector<uint8_t> b(erase_9::kSize, 0xFF);
    std::copy(std::begin(erase_9::kMagic), std::end(erase_9::kMagic), b.begin());
    b[erase_9::kFamily] = '9';
    b[erase_9::kFamily + 1] = 0;
    b[erase_9::kFamily + 2] = 0;
    return b;
}

std::vector<uint8_t> build_partitioned(uint8_t family, uint32_t size) {
    // 0x60 is written and looked up as '<', so both get the same header byte and suffix product
    // 0x0B20.
    const uint8_t f = family == 0x60 ? '<' : family;
    // Example: size 0x80000 (4 Mbit) gives a units field of 128, and the suffix starts at 0x80000
    // + 0x1000 = 0x81000.
    std::vector<uint8_t> b(size + erase_p::kHeaderSize + kDfuSuffixLength, 0xFF);
    put16(b, 0, erase_p::kMagic);
    b[erase_p::kFamily] = f;
    b[3] = 0xFF;
    std::copy(kEraseDeviceValue.begin(), kEraseDeviceValue.end(), b.begin() + erase_p::kDeviceValue);
    put32(b, erase_p::kTable, 0x105);
    put16(b, erase_p::kUnits, static_cast<uint16_t>(size / kEraseUnit));
    std::fill(b.begin() + erase_p::kZeroFrom, b.begin() + erase_p::kSum, 0);
    b[erase_p::kSum] = xor_sum(b, 0, erase_p::kSum - 1);
    b[erase_p::kSum + 1] = 0xFF;

    DfuFile suffix;
    suffix.bcdDevice = erase_p::kSuffixBcdDevice;
    suffix.idProduct = erase_suffix_product(f);
    suffix.idVendor = kMakerVendorId;
    suffix.bcdDFU = erase_p::kSuffixBcdDfu;
    const size_t at = size + erase_p::kHeaderSize;
    dfu_build_suffix_head(suffix, b.data() + at);
    // The CRC covers every byte before the suffix's CRC field, including the suffix head. It must
    // therefore be computed after dfu_build_suffix_head has written that head.
    put32(b, at + dfu_suffix::kCrc, dfu_crc32(kDfuCrcInit, b.data(), at + dfu_suffix::kCrc));
    return b;
}

}  // namespace

// Example: 4 gives 0x80000 and 2047 gives 0x0FFE0000, still inside 32 bits; 0 or 2048 gives
// nullopt.
std::optional<uint32_t> erase_size_bytes(int megabits) {
    if (megabits < 1 || megabits > kEraseMaxMegabits) return std::nullopt;
    return static_cast<uint32_t>(megabits) * kEraseBytesPerMegabit;
}

EraseFamilyLookup erase_family_from_ids(uint16_t vendor, uint16_t product, uint16_t bcd_device) {
    using Kind = EraseFamilyLookup::Kind;
    // Any other vendor, or a product outside 0x0B00..0x0BFF, leaves the family to the camera
    // library.
    if (vendor != kMakerVendorId || (product & 0xFF00) != 0x0B00) return {Kind::AskCamera, 0};
    auto known = [](char f) { return EraseFamilyLookup{Kind::Known, static_cast<uint8_t>(f)}; };
    switch (product) {
        case 0x0B1D:
            return known('A');
        case 0x0B1E:
            return known(bcd_device == 0x2301 ? '9' : '>');
        case 0x0B20:
        case 0x0B21:
        case 0x0B23:
        case 0x0B24:
            return known('<');
        case 0x0B22:
        case 0x0B25:
            // Chosen by the release's high byte: 0x3801 gives 0x38 and 'E'. A high byte not listed
            // falls back to 'D'.
            switch (bcd_device >> 8) {
                case 0x32:
                    return known('<');
                case 0x34:
                    return known('D');
                case 0x38:
                    return known('E');
                case 0x40:
                    return known('F');
                case 0x42:
                    return known('G');
                case 0x44:
                    return known('H');
                case 0x46:
                    return known('I');
                case 0x48:
                    return known('J');
                case 0x50:
                    return known('K');
                default:
                    return known('D');
            }
        case 0x0B26:
            return known('E');
        case 0x0B28:
            return known('F');
        case 0x0B2A:
            return known('G');
        case 0x0B2C:
            return known('H');
        case 0x0B2E:
            return known('I');
        case 0x0B30:
            return known('J');
        case 0x0B32:
            return known('K');
        default:
            return {Kind::UnknownMaker, 0};
    }
}

uint16_t erase_suffix_product(uint8_t family) {
    switch (family) {
        case '<':
        case 0x60:
            return 0x0B20;
        case 'D':
            return 0x0B22;
        case 'E':
            return 0x0B26;
        case 'F':
            return 0x0B28;
        case 'G':
            return 0x0B2A;
        case 'H':
            return 0x0B2C;
        case 'I':
            return 0x0B2E;
        case 'J':
            return 0x0B30;
        case 'K':
            return 0x0B32;
        default:
            return 0;
    }
}

std::vector<uint8_t> build_erase_image(uint8_t family, uint32_t size) {
    if (family == 'A' || family == '>') {
        // This layout writes up to index kSum2 (127), so the smallest accepted size is 128 bytes.
        if (size <= erase_a::kSum2) return {};
        return build_a(family, size);
    }
    if (family == '9') return build_9();
    if (partitioned(family)) {
        // Rejects a size that is not a whole number of 4096-byte units or that is too many units
        // for the 16-bit field. Every erase_size_bytes result passes, since a megabit is 32 units
        // and 2047 Mbit is 65504.
        if (size % kEraseUnit != 0 || size / kEraseUnit > 0xFFFF) return {};
        return build_partitioned(family, size);
    }
    return {};
}
