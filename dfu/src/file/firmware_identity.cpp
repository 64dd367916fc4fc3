/*
 * Reads a firmware image's version and code size from offsets chosen by the family byte at offset
 * 2. Every read goes through ImageView, which gives nullopt for any field outside the image.
 * identity tries three layouts in turn: fixed fields for families 'A' and '>', an image marked
 * with '9', and otherwise the partition table that partitioned walks. Any failed read becomes a
 * zero identity in dfu_firmware_identity. Both fill functions drop the DFU suffix from a loaded
 * file, read the identity at narrow or wide width, and copy the suffix ids into the record.
 */
#include "file/firmware_identity.h"

#include <optional>

namespace {

constexpr size_t kVersionAt = 8338;   // big-endian u16, families 'A' and '>'
constexpr size_t kCodeSizeAt = 8492;  // big-endian u32, families 'A' and '>'
constexpr size_t kFamilyAt = 2;
constexpr size_t kNineMarkAt = 256;  // '9', version at 257
constexpr size_t kPartitionCountAt = 517;
constexpr size_t kPartitionTableAt = 518;
constexpr size_t kPartitionEntrySize = 5;
constexpr size_t kUnit = 4096;
constexpr size_t kHeaderVersionAt = 136;

// Bounds-checked reads of one image.
class ImageView {
public:
    // A null data pointer gets length 0, so every read fails instead of touching memory.
    ImageView(const uint8_t* data, size_t length) : data_(data), length_(data ? length : 0) {}

    std::optional<uint32_t> be(size_t at, size_t n) const {
        // at is compared first so that length_ - at cannot wrap. For example, with length 10, at 8
        // and n 4, the check 4 > 2 gives nullopt.
        if (at > length_ || n > length_ - at) return std::nullopt;
        uint32_t v = 0;
        // Big-endian accumulation: the bytes 0x12 0x34 give 0x1234.
        for (size_t i = 0; i < n; ++i) v = v << 8 | data_[at + i];
        return v;
    }
    std::optional<uint32_t> le16(size_t at) const {
        if (at > length_ || 2 > length_ - at) return std::nullopt;
        // Little-endian: the bytes 0x95 0x29 give 0x2995.
        return uint32_t{data_[at]} | uint32_t{data_[at + 1]} << 8;
    }
    std::optional<uint32_t> byte(size_t at) const { return be(at, 1); }

private:
    const uint8_t* data_;
    size_t length_;
};

struct Partition {
    uint32_t start = 0;
    uint32_t length = 0;
};

std::optional<Partition> partition(const ImageView& v, size_t index) {
    // Each five-byte entry holds start at its offset 0 and length at offset 2. Entry 2 reads 528
    // and 530; its fifth byte is not read.
    const size_t at = kPartitionTableAt + kPartitionEntrySize * index;
    auto start = v.le16(at);
    auto length = v.le16(at + 2);
    if (!start || !length) return std::nullopt;
    return Partition{*start, *length};
}

bool magics_hold(uint8_t family, uint32_t first, uint32_t second) {
    // Families '<' and 'D' need an exact pair, while the generic test masks off bits 8 to 11, so
    // 0x2795 passes as 0x2095.
    if (family == '<') return first == 0x2995 && second == 0x2A95;
    if (family == 'D') return first == 0x2C95 && second == 0x2D95;
    auto generic = [](uint32_t m) { return (m & 0xF0FF) == 0x2095 || (m & 0xF0FF) == 0x3095; };
    return generic(first) && generic(second);
}

std::optional<FirmwareIdentity> partitioned(const ImageView& v, uint8_t family, VersionWidth width) {
    FirmwareIdentity id;
    auto count = v.byte(kPartitionCountAt);
    auto entry0 = partition(v, 0);
    if (!count || !entry0) return std::nullopt;

    // Start and length count 4096-byte units. With start 2 and length 3, the first header is at
    // 8192 and the second at 20480.
    const size_t first = size_t{entry0->start} * kUnit;
    const size_t second = (size_t{entry0->start} + entry0->length) * kUnit;
    auto m1 = v.le16(first);
    auto m2 = v.le16(second);
    if (!m1 || !m2) return std::nullopt;
    // When the magics do not match, the version stays 0 but the code size is still computed, and
    // the result is not a failure.
    if (magics_hold(family, *m1, *m2)) {
        auto version = v.be(second + kHeaderVersionAt, width == VersionWidth::Wide ? 3 : 2);
        if (!version) return std::nullopt;
        id.version = *version;
    }

    Partition chosen = *entry0;
    // Scans entries count-1 down to 1 and keeps the one with the largest start. With a count of 0
    // or 1, entry 0 stands. One unreadable entry fails the whole identity.
    for (size_t i = *count; i-- > 1;) {
        auto e = partition(v, i);
        if (!e) return std::nullopt;
        if (e->start > chosen.start) chosen = *e;
    }
    // The code size is the end of the chosen partition: start 10 and length 6 give 16 * 4096 =
    // 65536.
    id.code_size = (chosen.start + chosen.length) * static_cast<uint32_t>(kUnit);
    return id;
}

std::optional<FirmwareIdentity> identity(const ImageView& v, VersionWidth width) {
    auto family = v.byte(kFamilyAt);
    if (!family) return std::nullopt;
    if (*family == 'A' || *family == '>') {
        auto version = v.be(kVersionAt, 2);
        auto size = v.be(kCodeSizeAt, 4);
        if (!version || !size) return std::nullopt;
        return FirmwareIdentity{*version, *size};
    }
    auto nine = v.byte(kNineMarkAt);
    auto b4 = v.byte(4);
    auto b5 = v.byte(5);
    if (nine && b4 && b5 && *nine == '9' && *b4 == 0x89 && *b5 == 0x1B) {
        auto version = v.be(kNineMarkAt + 1, 2);
        auto units = v.be(0, 2);
        if (!version || !units) return std::nullopt;
        // Bytes 0-1 count units, and the size is one unit fewer: 5 units give 16384. A count of 0
        // gives 0 instead of wrapping below zero.
        const uint32_t size = *units == 0 ? 0 : (*units - 1) * static_cast<uint32_t>(kUnit);
        // Wide shifts the 16-bit version up one byte, into the place a three-byte header version
        // fills.
        return FirmwareIdentity{width == VersionWidth::Wide ? *version << 8 : *version, size};
    }
    return partitioned(v, static_cast<uint8_t>(*family), width);
}

template <class Info>
void fill_suffix_fields(const DfuFile& file, Info* info) {
    info->crc = file.dwCRC;
    info->bcd_dfu = file.bcdDFU;
    info->vendor_id = file.idVendor;
    info->product_id = file.idProduct;
    info->device_release = file.bcdDevice;
}

FirmwareIdentity identity_of(const DfuFile& file, VersionWidth width) {
    // The image length excludes the suffix. A suffix covering the whole file, or a total_size
    // beyond the loaded bytes, yields a zero identity.
    const int32_t length = file.total_size - file.suffix_size;
    if (length <= 0 || static_cast<size_t>(file.total_size) > file.image.size()) return {};
    return dfu_firmware_identity(file.image.data(), static_cast<size_t>(length), width);
}

}  // namespace

FirmwareIdentity dfu_firmware_identity(const uint8_t* image, size_t length, VersionWidth width) {
    return identity(ImageView(image, length), width).value_or(FirmwareIdentity{});
}

void dfu_fill_firmware_info(const DfuFile& file, DFU_FirmwareInfo* info) {
    if (!info) return;
    const FirmwareIdentity id = identity_of(file, VersionWidth::Narrow);
    fill_suffix_fields(file, info);
    // Each narrow path reads at most two version bytes, so this cast keeps the whole value.
    info->version = static_cast<uint16_t>(id.version);
    info->code_size = id.code_size;
}

void dfu_fill_firmware_info2(const DfuFile& file, DFU_FirmwareInfo2* info) {
    if (!info) return;
    const FirmwareIdentity id = identity_of(file, VersionWidth::Wide);
    fill_suffix_fields(file, info);
    info->version = id.version;
    info->code_size = id.code_size;
}
