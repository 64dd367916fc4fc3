// Text helpers: UTF-8 conversion, hex parsers, splitting, GUID text, debug print.
#include "utilities.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>

#include "system/system.h"
#include "system/utf.h"

namespace {

// Value of a hex digit, or -1.
int hex_value(char c) {
    // Letters of either case count; anything else, a blank included, gives -1.
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

std::string WideToAnsiString(std::wstring_view text) { return zelm::sys::wide_to_utf8(text); }

std::string WideToAnsiString(const wchar_t* text) { return zelm::sys::wide_to_utf8(text); }

int64_t ParseHex16(std::string_view text) {
    // Characters, not bytes, are counted, so nine multi-byte characters get the length error
    // rather than the digit error.
    const size_t n = CountChars(text);
    if (n > 8) return 0x10000;
    // Any non-ASCII character is no digit, so counting bytes below is exact
    // for every text that gets past the digit check.
    uint64_t sum = 0;
    for (char c : text) {
        // A blank shifts in a zero digit, so "1 F" gives 0x10F; eight digits at most keep the sum
        // within 32 bits.
        int digit = (c == ' ') ? 0 : hex_value(c);
        if (digit < 0) return 0x10001;
        sum = (sum << 4) | static_cast<uint64_t>(digit);
    }
    return static_cast<int64_t>(sum);
}

uint32_t ParseHexString(std::string_view text) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    uint32_t value = 0;
    for (char c : text) {
        const int digit = hex_value(c);
        if (digit < 0) break;
        // Past eight digits the shift drops the top one, so "0x123456789" gives 0x23456789.
        value = (value << 4) | static_cast<uint32_t>(digit);
    }
    return value;
}

std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter) {
    if (delimiter.empty()) throw std::invalid_argument("SplitString: empty delimiter");
    std::vector<std::string> parts;
    while (!text.empty()) {
        const size_t p = text.find(delimiter);
        if (p == std::string_view::npos) {
            parts.emplace_back(text);
            break;
        }
        parts.emplace_back(text.substr(0, p));
        text.remove_prefix(p + delimiter.size());
        // The loop ends on an empty rest, so a delimiter at the very end adds its trailing empty
        // element here.
        if (text.empty()) parts.emplace_back();
    }
    return parts;
}

std::string NewGuidString() {
    std::string guid = zelm::sys::new_uuid();
    for (char& c : guid) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    zelm::sys::debug_output(guid);
    zelm::sys::debug_output(guid);
    return guid;
}

void DebugPrintf(const char* format, ...) {
    if (!format) return;
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring vsnprintf call uses up args, so the copy feeds the formatting pass.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        std::string text(static_cast<size_t>(n), '\0');
        // The size + 1 lets vsnprintf put its terminating null in the slot a std::string keeps
        // past its end, so all n characters fit.
        std::vsnprintf(text.data(), text.size() + 1, format, again);
        zelm::sys::console_output(text);
    }
    va_end(again);
}

size_t CountChars(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

std::string CutToChars(std::string text, size_t chars) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        // The cut falls at the lead byte of the character after the first chars ones: "aé b" cut
        // to 2 stops at the blank and gives "aé".
        if (seen++ == chars) {
            text.resize(i);
            break;
        }
    }
    return text;
}

std::string CutToBytes(std::string text, size_t bytes) {
    if (text.size() <= bytes) return text;
    // text[bytes] exists here; while it is a continuation byte the cut moves back, so "aé" (61 C3
    // A9) cut to 2 bytes gives "a".
    size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}
