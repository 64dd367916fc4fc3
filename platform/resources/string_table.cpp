// String-table blocks (16 UTF-16LE entries each) and LoadString.
#include "resources.h"

namespace zelm::res {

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

std::optional<StringBlock> decode_string_block(std::span<const uint8_t> bytes) {
    StringBlock block;
    size_t at = 0;
    for (auto& s : block) {
        if (bytes.size() - at < 2) return std::nullopt;
        size_t n = static_cast<size_t>(bytes[at] | bytes[at + 1] << 8);
        at += 2;
        if ((bytes.size() - at) / 2 < n) return std::nullopt;
        s.resize(n);
        for (size_t i = 0; i < n; ++i, at += 2)
            s[i] = static_cast<char16_t>(bytes[at] | bytes[at + 1] << 8);
    }
    return block;
}

std::optional<std::u16string> load_string(const ResourceModule& module, uint16_t string_id) {
    auto bytes = module.find(ResId(RT_STRING), ResId(string_block_id(string_id)));
    if (!bytes) return std::nullopt;
    auto block = decode_string_block(*bytes);
    if (!block) return std::nullopt;
    return (*block)[string_block_entry(string_id)];
}

std::u16string utf8_to_utf16(std::string_view text) {
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    std::u16string out;
    auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    for (size_t i = 0; i < text.size();) {
        uint8_t b = byte(i);
        size_t extra = b < 0x80 ? 0 : (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2
                     : (b & 0xF8) == 0xF0 ? 3 : 4;
        uint32_t cp = 0xFFFD;
        size_t len = 1;
        if (extra == 0) {
            cp = b;
        } else if (extra < 4 && extra < text.size() - i) {
            uint32_t v = b & (0x3Fu >> extra);
            size_t k = 1;
            for (; k <= extra && (byte(i + k) & 0xC0) == 0x80; ++k) v = v << 6 | (byte(i + k) & 0x3F);
            if (k > extra && v >= kMin[extra] && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF)) {
                cp = v;
                len = extra + 1;
            }
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | cp >> 10));
            out.push_back(static_cast<char16_t>(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | cp >> 6));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | cp >> 12));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | cp >> 18));
            out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

}  // namespace zelm::res
