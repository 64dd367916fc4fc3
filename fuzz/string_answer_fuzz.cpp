// The string-update program's answer file with arbitrary bytes: decoding
// stays inside the bytes, the text ends before any zero byte, and the first
// word is cut to its limit and holds no blank.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "flows/strings_cfu/answer_text.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = AnswerText(std::span<const uint8_t>(data, size));
    if (text.find('\0') != std::string::npos) std::abort();
    const std::string word = FirstAnswerWord(text, 255);
    size_t chars = 0;
    for (const char c : word) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r') std::abort();
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++chars;
    }
    if (chars > 255 || text.find(word) == std::string::npos) std::abort();
    return 0;
}
