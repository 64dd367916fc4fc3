// platform/system: the one UTF-8 / UTF-16 / UTF-32 codec. Text is UTF-8
// inside the program; UTF-16 where a stored or wire format wants it, wide
// text (wchar_t, UTF-32 here) at the library's API.
//
// Contract of every function: any input is accepted, nothing is read outside
// the given text, and nothing throws but std::bad_alloc.
// - Decoding UTF-8 is strict: a sequence is taken only when it is the
//   shortest form of a Unicode scalar value (no overlong form, no surrogate,
//   nothing above U+10FFFF, every continuation byte present). Otherwise its
//   first byte alone becomes U+FFFD and decoding goes on at the next byte.
// - Encoding turns code points that are not scalar values (surrogates, above
//   U+10FFFF) into U+FFFD; an unpaired UTF-16 surrogate becomes U+FFFD.
#pragma once

#include <string>
#include <string_view>

namespace zelm::sys {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Code points of a UTF-8 text.
std::u32string utf8_decode(std::string_view text);
// UTF-16 code units of a UTF-8 text (surrogate pairs above U+FFFF).
std::u16string utf8_to_utf16(std::string_view text);
// Wide text of a UTF-8 text: one wchar_t per code point.
std::wstring utf8_to_wide(std::string_view text);

// Appends the UTF-8 form of one code point.
void utf8_append(std::string& out, char32_t c);
// UTF-8 form of wide text; a null pointer gives "".
std::string wide_to_utf8(std::wstring_view text);
std::string wide_to_utf8(const wchar_t* text);
// UTF-8 form of UTF-16 text.
std::string utf16_to_utf8(std::u16string_view text);

}  // namespace zelm::sys
