// The answer file of the external string-update program read as text: the
// byte-order mark at its start says how it is encoded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarnwick {

// The answer's bytes as UTF-8 text. A UTF-8 mark is skipped; UTF-16LE and
// UTF-16BE with their marks are decoded (an odd byte at the end is dropped,
// an unpaired surrogate becomes U+FFFD). Without a mark, bytes that
// alternate with zero bytes from the start (exactly one of the first two
// is zero, and so on up to the end of the first word) are UTF-16 of that
// order: every odd byte zero little-endian, every even byte big-endian;
// other bytes are taken as they are. A zero byte, or in UTF-16 a zero unit,
// ends the text.
std::string AnswerText(std::span<const uint8_t> bytes);

// The first word of the text, delimited by ASCII white space, cut to at
// most `max_chars` characters; empty when there is none.
std::string FirstAnswerWord(std::string_view text, size_t max_chars);

}  // namespace tarnwick
