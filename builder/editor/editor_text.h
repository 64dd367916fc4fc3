// Small text helpers of the editor.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace zelm::builder {

// printf-style formatting into a string.
template <class... Args>
std::string Format(const char* format, Args... args) {
    const int n = std::snprintf(nullptr, 0, format, args...);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    if (n > 0) std::snprintf(text.data(), text.size() + 1, format, args...);
    return text;
}

}  // namespace zelm::builder
