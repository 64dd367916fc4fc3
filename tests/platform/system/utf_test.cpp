// The codec: strict decoding (every ill-formed sequence's first byte becomes
// U+FFFD), the three decoded forms agreeing, and encoding of non-scalars.
#include "system/utf.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zelm::sys::utf16_to_utf8;
using zelm::sys::utf8_decode;
using zelm::sys::utf8_to_utf16;
using zelm::sys::utf8_to_wide;
using zelm::sys::wide_to_utf8;

TEST(Utf, DecodesStrictly) {
    struct Case {
        const char* name;
        std::string in;
        std::u32string out;
    };
    // Each case gives the input bytes and the exact code points the strict decoder must produce,
    // including how many U+FFFD each broken sequence yields.
    const Case cases[] = {
        {"ascii and all lengths", "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", U"A\u00E9\u20AC\U0001F600"},
        {"largest scalar", "\xF4\x8F\xBF\xBF", U"\U0010FFFF"},
        {"truncated at the end", "\xC3", U"\uFFFD"},
        {"truncated before a byte", "\xE2\x82(", U"\uFFFD\uFFFD("},
        {"overlong 2 bytes", "\xC0\xAF", U"\uFFFD\uFFFD"},
        {"overlong 3 bytes", "\xE0\x80\xAF", U"\uFFFD\uFFFD\uFFFD"},
        {"overlong 4 bytes", "\xF0\x80\x80\xAF", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"stray continuation", "\x80x", U"\uFFFDx"},
        {"five-byte lead", "\xF8\x88\x80\x80\x80", U"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"embedded NUL", std::string("a\0b", 3), std::u32string(U"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf8_decode(c.in), c.out);
        // Here wchar_t holds a whole code point, so the wide form equals the decoded one element
        // for element.
        EXPECT_EQ(utf8_to_wide(c.in), std::wstring(c.out.begin(), c.out.end()));
        // UTF-16 and back gives the decoded text's UTF-8 form.
        std::string again;
        // The expected UTF-8 is rebuilt from the decoded code points, so any replacement
        // characters appear in it in their encoded form.
        for (char32_t cp : c.out) zelm::sys::utf8_append(again, cp);
        EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(c.in)), again);
    }
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80"), u"\U0001F600");
    // A code point above U+FFFF takes two UTF-16 units, a surrogate pair.
    EXPECT_EQ(utf8_to_utf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(Utf, EncodesOnlyScalarValues) {
    // A null wide pointer yields an empty string instead of being read.
    EXPECT_EQ(wide_to_utf8(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(wide_to_utf8(L"/tmp/fw.bin"), "/tmp/fw.bin");
    EXPECT_EQ(wide_to_utf8(L"\u00FC\u20AC\U0001F600"), "\xC3\xBC\xE2\x82\xAC\xF0\x9F\x98\x80");
    const wchar_t invalid[] = {wchar_t(0xD800), wchar_t(0x110000), 0};
    // A surrogate and a value above U+10FFFF are not scalar values, and each becomes one U+FFFD.
    EXPECT_EQ(wide_to_utf8(invalid), "\xEF\xBF\xBD\xEF\xBF\xBD");

    EXPECT_EQ(utf16_to_utf8(u"A\u00E9\U0001F600"), "A\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD");  // lone high
    EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDC00), u'a'}),
              "\xEF\xBF\xBD"
              "a");  // lone low
}

}  // namespace
