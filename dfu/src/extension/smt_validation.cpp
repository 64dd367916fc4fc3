#include "extension/smt_validation.h"

#include <algorithm>

#include "zelm_dfu.h"

namespace {

constexpr size_t kUnit = 4096;
constexpr size_t kFamilyAt = 2;

// Parameter header of a production image ('A' and '>').
constexpr size_t kBlockCountAt = 6;
constexpr size_t kEntryTable = 16;
constexpr size_t kSectionLength = 304;   // L: bytes of the section's code
constexpr size_t kSectionStrings = 312;  // P: string area (low 20 bits)
constexpr size_t kSectionTrailer = 316;  // Q: trailing table (low 20 bits), or all ones
constexpr uint32_t kOffsetMask = 0xFFFFF;
constexpr uint32_t kNone = 0xFFFFFFFF;
constexpr size_t kFirmwareHeader = 8192;
constexpr size_t kRow = 16;

// Partitioned images ('<', 'D', 'E').
constexpr size_t kPartitionCountAt = 517;
constexpr size_t kPartitionTableAt = 518;
constexpr size_t kPartitionEntrySize = 5;
constexpr size_t kTwoCopiesFlag = 13;  // in the second code header
constexpr size_t kOffsetFlag = 0x22;   // in the first code header: 1 = shift entry 0
constexpr size_t kShift = 0x14;        // u16 in the first code header
constexpr size_t kSecondCode = 0x1A;   // u32 in the first code header
constexpr size_t kSecondBase = 8;      // u32 in the second code header

constexpr int kAgree = 0;
constexpr int kDiffer = DFU_ERR_FILE;

using Bytes = std::span<const uint8_t>;

std::optional<uint32_t> be32(Bytes b, uint64_t at) {
    if (at > b.size() || 4 > b.size() - at) return std::nullopt;
    return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::optional<uint32_t> le16(Bytes b, uint64_t at) {
    if (at > b.size() || 2 > b.size() - at) return std::nullopt;
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8;
}

std::optional<uint32_t> le32(Bytes b, uint64_t at) {
    if (at > b.size() || 4 > b.size() - at) return std::nullopt;
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}

std::optional<uint8_t> byte_at(Bytes b, uint64_t at) {
    if (at >= b.size()) return std::nullopt;
    return b[at];
}

bool inside(uint64_t at, uint64_t n, size_t size) { return at <= size && n <= size - at; }

// Copies n bytes from src at s to dst at d; false when either range is outside.
bool copy(Bytes src, uint64_t s, std::vector<uint8_t>& dst, uint64_t d, uint64_t n) {
    if (!inside(s, n, src.size()) || !inside(d, n, dst.size())) return false;
    std::copy_n(src.begin() + s, n, dst.begin() + d);
    return true;
}

// n bytes of a at ia equal those of b at ib; false when either range is outside.
bool same(Bytes a, uint64_t ia, Bytes b, uint64_t ib, uint64_t n) {
    if (!inside(ia, n, a.size()) || !inside(ib, n, b.size())) return false;
    return std::equal(a.begin() + ia, a.begin() + ia + n, b.begin() + ib);
}

bool all_ff(Bytes b, size_t at, size_t n) {
    return std::all_of(b.begin() + at, b.begin() + at + n, [](uint8_t v) { return v == 0xFF; });
}

// Families 'A' and '>': the firmware is the production image's code section
// behind the firmware's own 8 KB header, with the sectors that follow it.
int compare_parameter_family(Bytes fw, uint8_t family, Bytes prod) {
    const size_t entry_size = family == 'A' ? 44 : 48;
    auto count = byte_at(prod, kBlockCountAt);
    if (!count || *count == 0) return kDiffer;
    auto section = be32(prod, kEntryTable + entry_size * (*count - 1u));
    if (!section) return kDiffer;
    const uint64_t s = *section;
    auto length = be32(prod, s + kSectionLength);
    auto strings = be32(prod, s + kSectionStrings);
    auto trailer = be32(prod, s + kSectionTrailer);
    auto extra_word = be32(prod, family == 'A' ? 60 : 64);
    if (!length || !strings || !trailer || !extra_word) return kDiffer;
    const uint64_t l = *length;
    const size_t plen = prod.size();
    if (s > plen || s + l > plen || (*strings & kOffsetMask) > plen) return kDiffer;
    if (*trailer != kNone && (*trailer & kOffsetMask) > plen) return kDiffer;

    std::vector<uint8_t> expected(plen + 1, 0xFF);
    if (!copy(fw, 0, expected, 0, kFirmwareHeader)) return kDiffer;
    if (!copy(prod, s, expected, kFirmwareHeader, l)) return kDiffer;
    uint64_t epos = kFirmwareHeader + l + kUnit;
    uint64_t ppos = s + l + kUnit;
    if (*extra_word == kNone) {
        if (!copy(prod, ppos, expected, epos, kUnit)) return kDiffer;
        epos += kUnit;
        ppos += kUnit;
    }
    if (ppos < plen && prod[ppos] == 0xFE) {
        if (epos >= expected.size()) return kDiffer;
        if (expected[epos] != 0xFE && !copy(prod, ppos, expected, epos, kUnit)) return kDiffer;
    }
    if (*trailer != kNone) {
        // Up to the first all-0xFF row, or the end of the image.
        const size_t from = *trailer & kOffsetMask;
        size_t end = from;
        while (end < plen && !(end + kRow <= plen && all_ff(prod, end, kRow)))
            end = std::min(end + kRow, plen);
        if (!copy(prod, from, expected, epos, end - from)) return kDiffer;
    }

    // Everything but the firmware's DFU suffix.
    if (fw.size() < 16) return kDiffer;
    return same(fw, 0, expected, 0, fw.size() - 16) ? kAgree : kDiffer;
}

struct Partition {
    uint64_t start;   // bytes
    uint64_t length;  // bytes
};

// Families '<', 'D' and 'E': every partition of the firmware lies in the
// production image at its start, and a second time where the code headers
// say when the image keeps two copies.
int compare_partitioned(Bytes fw, Bytes prod) {
    if (!same(fw, 0, prod, 0, kUnit)) return kDiffer;
    const unsigned count = fw[kPartitionCountAt];
    if (count == 0) return kAgree;

    std::vector<Partition> parts;
    for (unsigned i = 0; i < count; ++i) {
        auto start = le16(fw, kPartitionTableAt + kPartitionEntrySize * i);
        auto length = le16(fw, kPartitionTableAt + kPartitionEntrySize * i + 2);
        if (!start || !length) return kDiffer;
        parts.push_back({uint64_t{*start} * kUnit, uint64_t{*length} * kUnit});
    }
    const uint64_t first = parts[0].start;
    const uint64_t second = parts[0].start + parts[0].length;
    auto two_flag = byte_at(fw, second + kTwoCopiesFlag);
    if (!two_flag) return kDiffer;
    const bool two = *two_flag != 0;

    uint64_t fpos = kUnit;
    for (unsigned i = 0; i < count; ++i) {
        const Partition& p = parts[i];
        if (!same(fw, fpos, prod, p.start, p.length)) return kDiffer;
        if (two && i != 3) {
            uint64_t place;
            if (i == 0) {
                auto flag = byte_at(fw, first + kOffsetFlag);
                auto shift = le16(fw, first + kShift);
                if (!flag || !shift) return kDiffer;
                place = p.start + (*flag == 1 ? *shift : 0);
            } else if (i == 1) {
                auto code = le32(fw, first + kSecondCode);
                if (!code) return kDiffer;
                place = *code;
            } else if (i == 2) {
                auto base = le32(fw, second + kSecondBase);
                auto code = le32(fw, first + kSecondCode);
                if (!base || !code) return kDiffer;
                place = uint64_t{*base} + *code;
            } else {
                place = p.start + p.length;
            }
            if (!same(fw, fpos, prod, place, p.length)) return kDiffer;
        }
        if (!two || i != 3) fpos += p.length;
    }
    return kAgree;
}

}  // namespace

int sfw_smt_compare(std::span<const uint8_t> firmware, const ProductionImageLoader& production) {
    auto family = byte_at(firmware, kFamilyAt);
    if (!family) return kDiffer;
    const bool parameter_family = *family == 'A' || *family == '>';
    const bool partitioned = *family == '<' || *family == 'D' || *family == 'E';
    if (!parameter_family && !partitioned) return kAgree;

    std::optional<std::vector<uint8_t>> prod = production ? production() : std::nullopt;
    if (!prod) return kDiffer;
    if (parameter_family) return compare_parameter_family(firmware, *family, *prod);
    return compare_partitioned(firmware, *prod);
}
