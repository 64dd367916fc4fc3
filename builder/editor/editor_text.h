// Small text helpers of the editor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zelm::builder {

// At most `limit` bytes of UTF-8 text, cut before a character that would
// not fit whole.
inline std::string Utf8Prefix(std::string_view text, size_t limit) {
    if (text.size() <= limit) return std::string(text);
    size_t end = limit;
    while (end > 0 && (static_cast<uint8_t>(text[end]) & 0xC0) == 0x80) --end;
    return std::string(text.substr(0, end));
}

// printf-style formatting into a string.
template <class... Args>
std::string Format(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace zelm::builder
