// String-table blocks (16 UTF-16LE entries each) and LoadString.
#include "resources.h"

namespace zelm::res {

// Each of the block's entries becomes a little-endian 16-bit length followed by that many UTF-16LE
// code units. An entry longer than 0xFFFF units keeps only its first 0xFFFF, and an empty entry is
// just two zero bytes.
std::vector<uint8_t> encode_string_block(const StringBlock& block) {
    std::vector<uint8_t> out;
    for (const auto& s : block) {
        size_t n = std::min<size_t>(s.size(), 0xFFFF);
        out.push_back(static_cast<uint8_t>(n));
        out.push_back(static_cast<uint8_t>(n >> 8));
        for (size_t i = 0; i < n; ++i) {
            out.push_back(static_cast<uint8_t>(s[i]));
            out.push_back(static_cast<uint8_t>(s[i] >> 8));
        }
    }
    return out;
}

// Reads the entries back in order and fails when a length or its code units would run past the
// end. Bytes after the last entry are ignored.
std::optional<StringBlock> decode_string_block(std::span<const uint8_t> bytes) {
    StringBlock block;
    size_t at = 0;
    for (auto& s : block) {
        if (bytes.size() - at < 2) return std::nullopt;
        size_t n = static_cast<size_t>(bytes[at] | bytes[at + 1] << 8);
        at += 2;
        if ((bytes.size() - at) / 2 < n) return std::nullopt;
        s.resize(n);
        for (size_t i = 0; i < n; ++i, at += 2) s[i] = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    return block;
}

// A missing block and one that fails to decode both come back as nullopt.
std::optional<std::u16string> load_string(const ResourceModule& module, uint16_t string_id) {
    auto bytes = module.find(ResId(RT_STRING), ResId(string_block_id(string_id)));
    if (!bytes) return std::nullopt;
    auto block = decode_string_block(*bytes);
    if (!block) return std::nullopt;
    return (*block)[string_block_entry(string_id)];
}

}  // namespace zelm::res
