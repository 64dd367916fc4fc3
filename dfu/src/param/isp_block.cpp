// Parameter image accessors and the ISP header of a parameter download.
#include <cstring>

#include "core/dfu_malloc.h"
#include "param/param_sector.h"

namespace {

// One past the type byte. magic_ok demands at least this many bytes, so the magic and the type
// byte are in range.
constexpr uint32_t kHeaderFieldsEnd = isp::kTypeOffset + 1;  // magic .. type

// Offsets of the ISP header.
constexpr uint32_t kHdrTag = 0;  // u16 1000
constexpr uint32_t kHdrType = 2;
constexpr uint32_t kHdrBlockCount = 36;
constexpr uint32_t kHdrVersion = 37;  // 2
// 0x10000 written little-endian gives the bytes 00 00 01 00.
constexpr uint32_t kHdrUnits = 38;    // u32 0x10000 (two 16-bit fields)
constexpr uint32_t kHdrZero1 = 42;
constexpr uint32_t kHdrPlace = 43;  // u16 data offset / 4096
constexpr uint32_t kHdrCount = 45;  // u16 1
constexpr uint32_t kHdrZero2 = 47;
constexpr uint32_t kHdrChecksum = 63;
constexpr uint32_t kHdrChecksum2 = 127;  // type '>' only
constexpr uint32_t kHdrChecksum2From = 64;
constexpr uint32_t kHdrChecksum2Length = 4;
constexpr uint32_t kHdrIdWord = 256;  // type '>' only, little-endian
constexpr uint32_t kChecksumLengthA = 58;
constexpr uint32_t kChecksumLengthB = 62;

// Swaps each listed byte with the next one. Offsets 38 and 40 are the two halves of the units
// word.
constexpr uint32_t kSwappedFields[] = {0, 38, 40, 43, 45, 48, 50, 53, 55};

bool magic_ok(const uint8_t* image, uint32_t size) {
    return size >= kHeaderFieldsEnd && image[isp::kMagicOffset] == 0x95 &&
           image[isp::kMagicOffset + 1] == 0x28;
}

// 'A' or '>' for a known type byte, 0 otherwise.
uint32_t block_type(uint8_t byte) {
    // An unset type byte counts as type 'A'.
    if (byte == isp::kTypeA || byte == isp::kTypeUnset) return isp::kTypeA;
    if (byte == isp::kTypeB) return isp::kTypeB;
    return 0;
}

void put_le16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

int ISP_Get_Block_Length(const uint8_t* image, uint32_t size, uint32_t* out) {
    if (!image || !out) return DFU_ERR_ARGUMENT;
    if (!magic_ok(image, size)) return DFU_ERR_PARAMETER_BLOCK;
    *out = image[isp::kBlockCountOffset];
    return DFU_OK;
}

int ISP_Get_Block_Type(const uint8_t* image, uint32_t size, uint32_t* out) {
    if (!image || !out) return DFU_ERR_ARGUMENT;
    if (!magic_ok(image, size)) return DFU_ERR_PARAMETER_BLOCK;
    const uint32_t type = block_type(image[isp::kTypeOffset]);
    if (type == 0) return DFU_ERR_PARAMETER_BLOCK;
    *out = type;
    return DFU_OK;
}

int ISP_Get_Block_Entry(const uint8_t* image, uint32_t size, uint32_t index, uint32_t* out) {
    uint32_t type = 0;
    if (int r = ISP_Get_Block_Type(image, size, &type); r != DFU_OK) return r;
    if (!out) return DFU_ERR_ARGUMENT;
    // The offset is formed in 64 bits so that a large index cannot wrap past the 32-bit bound
    // check. ReadBE32 then requires all four bytes inside size.
    const uint64_t entry_size = type == isp::kTypeB ? isp::kEntrySizeB : isp::kEntrySizeA;
    const uint64_t at = isp::kEntryTable + entry_size * index;
    if (at > UINT32_MAX || !ReadBE32(image, size, static_cast<uint32_t>(at), 0, out))
        return DFU_ERR_PARAMETER_BLOCK;
    return DFU_OK;
}

bool ReadBE32(const uint8_t* base, uint32_t size, uint32_t a, uint32_t b, uint32_t* out) {
    // Summed in 64 bits. With size 10 and at 7, 11 > 10 refuses the read.
    const uint64_t at = uint64_t{a} + b;
    if (!base || !out || at + 4 > size) return false;
    const uint8_t* p = base + at;
    *out = uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
    return true;
}

uint8_t ISP_Xor_Checksum(const uint8_t* data, uint32_t length) {
    uint8_t sum = isp::kChecksumSeed;
    // A null data pointer returns the seed unchanged.
    for (uint32_t i = 0; data && i < length; ++i) sum ^= data[i];
    return sum;
}

void ISP_Swap_Header(uint8_t* header) {
    if (!header) return;
    for (uint32_t at : kSwappedFields) std::swap(header[at], header[at + 1]);
}

int ISP_Create_Block(uint8_t** out, uint16_t vendor, uint16_t product, uint32_t type, uint8_t block_count,
                     int32_t data_offset) {
    if (!out) return DFU_ERR_ARGUMENT;
    auto* h = static_cast<uint8_t*>(dfu_malloc(isp::kHeaderSize));
    *out = h;
    if (!h) return DFU_ERR_ARGUMENT;
    // Every byte not written below stays 0xFF.
    std::memset(h, 0xFF, isp::kHeaderSize);

    put_le16(h + kHdrTag, 1000);
    h[kHdrType] = static_cast<uint8_t>(type);
    h[kHdrBlockCount] = block_count;
    h[kHdrVersion] = 2;
    put_le32(h + kHdrUnits, 0x10000);
    h[kHdrZero1] = 0;
    put_le16(h + kHdrPlace, static_cast<uint16_t>(data_offset / static_cast<int32_t>(isp::kAreaSize)));
    put_le16(h + kHdrCount, 1);
    h[kHdrZero2] = 0;

    if (type == isp::kTypeA) {
        // The checksum covers bytes 0-57 for type 'A' and bytes 0-61 for type 'B', and is stored
        // at 63.
        h[kHdrChecksum] = ISP_Xor_Checksum(h, kChecksumLengthA);
    } else if (type == isp::kTypeB) {
        h[kHdrChecksum] = ISP_Xor_Checksum(h, kChecksumLengthB);
        // Vendor goes in the high half and product in the low half, XORed with kIdScramble and
        // stored little-endian at 256.
        put_le32(h + kHdrIdWord, ((uint32_t{vendor} << 16) + product) ^ isp::kIdScramble);
        // Bytes 64 to 67 are never written, so they hold 0xFF and cancel in pairs, which leaves
        // this byte equal to the seed.
        h[kHdrChecksum2] = ISP_Xor_Checksum(h + kHdrChecksum2From, kHdrChecksum2Length);
    } else {
        return DFU_ERR_PARAMETER_BLOCK;
    }
    // The checksum covers whole 16-bit fields, so the swap leaves it valid.
    ISP_Swap_Header(h);
    return DFU_OK;
}
