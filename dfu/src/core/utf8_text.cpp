/*
 * Decodes UTF-8 into code points, replacing each malformed sequence with U+FFFD, and builds UTF-16
 * from those code points, using surrogate pairs above U+FFFF.
 */
#include "core/utf8_text.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::u32string utf8_decode(const char* text) {
    std::u32string out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const unsigned char lead = *p++;
        char32_t cp;
        int extra;
        if (lead < 0x80) {
            out.push_back(lead);
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            cp = lead & 0x1F;
            extra = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            cp = lead & 0x0F;
            extra = 2;
        } else if ((lead & 0xF8) == 0xF0) {
            cp = lead & 0x07;
            extra = 3;
        } else {
            out.push_back(kReplacement);
            continue;
        }
        bool ok = true;
        for (int i = 0; i < extra; ++i) {
            // A byte that is not a continuation is not consumed, so it starts the next sequence:
            // C3 41 gives U+FFFD and then 'A'.
            if ((*p & 0xC0) != 0x80) {  // also stops at the terminating NUL
                ok = false;
                break;
            }
            cp = cp << 6 | (*p++ & 0x3F);
        }
        static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
        // kMinimum rejects overlong forms. C3 A9 builds (0x03 << 6) | 0x29 = 0xE9, which is at
        // least 0x80 and valid; C0 80 builds 0, which is below 0x80, so it becomes U+FFFD.
        const bool valid = ok && cp >= kMinimum[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        out.push_back(valid ? cp : kReplacement);
    }
    return out;
}

std::u16string utf8_to_utf16(const char* text) {
    std::u16string out;
    for (char32_t cp : utf8_decode(text)) {
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // For U+1F600, 0xF600 >> 10 = 0x3D gives 0xD83D, and 0xF600 & 0x3FF = 0x200 gives
            // 0xDE00.
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}
