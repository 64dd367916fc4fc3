/*
 * Converts between a word list and the plain list resource. Encoding writes the marker, the count
 * at bytes 10 and 11, and the words after the header into a zero-filled buffer sized by
 * CipherLength. Decoding checks the marker and reads back only as many words as the count, the
 * data and the capacity all allow.
 */
#include "package/id_list.h"

#include <algorithm>

#include "resource_store.h"

namespace zelm::builder {

std::vector<uint8_t> EncodeIdList(std::span<const uint16_t> words) {
    const size_t plain = kIdListHeaderSize + 2 * words.size();
    std::vector<uint8_t> out(CipherLength(plain), 0);
    std::copy(kIdListMarker.begin(), kIdListMarker.end(), out.begin());
    // The count is cut to 16 bits, so callers must keep the list at 0xFFFF words or fewer.
    const auto n = static_cast<uint16_t>(words.size());
    out[10] = static_cast<uint8_t>(n & 0xFF);
    out[11] = static_cast<uint8_t>(n >> 8);
    for (size_t i = 0; i < words.size(); ++i) {
        out[kIdListHeaderSize + 2 * i] = static_cast<uint8_t>(words[i] & 0xFF);
        out[kIdListHeaderSize + 2 * i + 1] = static_cast<uint8_t>(words[i] >> 8);
    }
    return out;
}

std::optional<std::vector<uint16_t>> DecodeIdList(std::span<const uint8_t> bytes, size_t capacity) {
    if (bytes.size() <= kIdListMarker.size()) return std::nullopt;
    if (!std::equal(kIdListMarker.begin(), kIdListMarker.end(), bytes.begin())) return std::nullopt;
    // A resource that holds the marker but not a whole header decodes as an empty list, not as a
    // failure.
    if (bytes.size() < kIdListHeaderSize) return std::vector<uint16_t>{};
    const size_t n = static_cast<size_t>(bytes[10]) | static_cast<size_t>(bytes[11]) << 8;
    // Example: count 300, 200 data bytes after the header and capacity 250 give 100 words.
    const size_t words = std::min({n, (bytes.size() - kIdListHeaderSize) / 2, capacity});
    std::vector<uint16_t> out(words);
    for (size_t i = 0; i < words; ++i) {
        const size_t at = kIdListHeaderSize + 2 * i;
        out[i] = static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    return out;
}

}  // namespace zelm::builder
