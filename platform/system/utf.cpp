/*
 * Converts between UTF-8 and UTF-32, UTF-16 and wide text. All three decoders share decode_at,
 * which reads one sequence at a time and returns U+FFFD with length 1 for anything malformed, so
 * decoding resumes at the very next byte. decode_into stores each code point and splits it into a
 * surrogate pair only when the output units are 16 bits. Every encoder goes through utf8_append,
 * which replaces non-scalar values before writing one to four bytes.
 */
#include "system/utf.h"

#include <cstdint>
#include <utility>

namespace zelm::sys {

namespace {

static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");

// A scalar value lies within 0..0x10FFFF and outside the surrogate range D800..DFFF.
bool is_scalar(char32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// Decodes the sequence at text[i]: its code point and length, or U+FFFD and
// length 1 when it is not well-formed.
std::pair<char32_t, size_t> decode_at(std::string_view text, size_t i) {
    // kMinimum[extra] is the smallest code point that needs `extra` continuation bytes. Anything
    // below it is an overlong form: C0 80 decodes to 0, which is below 0x80, and is rejected.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) return {lead, 1};
    // The lead's high bits give the count of continuation bytes: 110xxxxx gives 1, 1110xxxx gives
    // 2 and 11110xxx gives 3. A stray continuation byte or a lead of F8 and above gives 0.
    const size_t extra = (lead & 0xE0) == 0xC0   ? 1
                         : (lead & 0xF0) == 0xE0 ? 2
                         : (lead & 0xF8) == 0xF0 ? 3
                                                 : 0;
    // The sequence needs extra+1 bytes from i. An E2 lead with only 2 bytes left (extra 2) falls
    // short and becomes U+FFFD.
    if (extra == 0 || text.size() - i <= extra) return {kReplacementChar, 1};
    // 0x3F >> extra keeps the lead's payload bits: 5 for one extra byte, 4 for two, 3 for three.
    char32_t c = lead & (0x3Fu >> extra);
    for (size_t k = 1; k <= extra; ++k) {
        const uint8_t next = byte(i + k);
        // Only the lead is replaced. The offending byte is read again as the start of the next
        // sequence.
        if ((next & 0xC0) != 0x80) return {kReplacementChar, 1};
        c = c << 6 | (next & 0x3F);
    }
    if (c < kMinimum[extra] || !is_scalar(c)) return {kReplacementChar, 1};
    return {c, extra + 1};
}

// No output ever has more units than the input has bytes (a 4-byte sequence becomes at most 2
// UTF-16 units), so reserving text.size() is enough.
template <class Out>
Out decode_into(std::string_view text) {
    Out out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto [c, length] = decode_at(text, i);
        i += length;
        if constexpr (sizeof(typename Out::value_type) == 2) {
            if (c >= 0x10000) {
                // U+1F600 minus 0x10000 is 0xF600. Its high 10 bits, 0x3D, give D83D and its low
                // 10 bits, 0x200, give DE00.
                out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
                out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
                continue;
            }
        }
        out.push_back(static_cast<typename Out::value_type>(c));
    }
    return out;
}

}  // namespace

std::u32string utf8_decode(std::string_view text) { return decode_into<std::u32string>(text); }
std::u16string utf8_to_utf16(std::string_view text) { return decode_into<std::u16string>(text); }
std::wstring utf8_to_wide(std::string_view text) { return decode_into<std::wstring>(text); }

// For example, U+00E9 becomes C3 A9: 0xC0 | 0x03, then 0x80 | 0x29.
void utf8_append(std::string& out, char32_t c) {
    if (!is_scalar(c)) c = kReplacementChar;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | c >> 6);
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | c >> 12);
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | c >> 18);
        out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string wide_to_utf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    // A negative wchar_t converts to a value above 0x10FFFF, so utf8_append writes U+FFFD for it.
    for (wchar_t c : text) utf8_append(out, static_cast<char32_t>(c));
    return out;
}

std::string wide_to_utf8(const wchar_t* text) {
    return text ? wide_to_utf8(std::wstring_view(text)) : std::string();
}

std::string utf16_to_utf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600. The pair's second unit is skipped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        utf8_append(out, c);  // a lone surrogate becomes U+FFFD here
    }
    return out;
}

}  // namespace zelm::sys
