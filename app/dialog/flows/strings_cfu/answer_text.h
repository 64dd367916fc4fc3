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
// an unpaired surrogate becomes U+FFFD); bytes without a mark are taken as
// they are.
std::string AnswerText(std::span<const uint8_t> bytes);

// The first word of the text, delimited by ASCII white space, cut to at
// most `max_chars` characters; empty when there is none.
std::string FirstAnswerWord(std::string_view text, size_t max_chars);

}  // namespace tarnwick
