// Decoding the library's 8-bit (UTF-8) texts where a wire or API format
// wants UTF-16 or wide characters.
#pragma once

#include <string>

// The code points of a NUL-terminated UTF-8 text; a malformed sequence
// (bad lead or continuation byte, overlong form, surrogate, above U+10FFFF)
// becomes U+FFFD. NULL gives an empty text.
std::u32string utf8_decode(const char* text);

// UTF-16 code units of the text (pairs above U+FFFF).
std::u16string utf8_to_utf16(const char* text);
