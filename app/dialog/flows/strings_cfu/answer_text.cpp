#include "flows/strings_cfu/answer_text.h"

#include <algorithm>
#include <array>
#include <optional>

#include "system/utf.h"
#include "utilities.h"

namespace tarnwick {

namespace {

constexpr std::array<uint8_t, 3> kUtf8Mark = {0xEF, 0xBB, 0xBF};
constexpr std::array<uint8_t, 2> kUtf16LeMark = {0xFF, 0xFE};
constexpr std::array<uint8_t, 2> kUtf16BeMark = {0xFE, 0xFF};

template <size_t N>
bool StartsWith(std::span<const uint8_t> bytes, const std::array<uint8_t, N>& mark) {
    return bytes.size() >= N && std::equal(mark.begin(), mark.end(), bytes.begin());
}

// The 16-bit unit at `offset`, when both its bytes lie inside `bytes`.
std::optional<char16_t> UnitAt(std::span<const uint8_t> bytes, size_t offset, bool big_endian) {
    if (offset > bytes.size() || bytes.size() - offset < 2) return std::nullopt;
    const uint8_t first = bytes[offset], second = bytes[offset + 1];
    return big_endian ? char16_t(first << 8 | second) : char16_t(second << 8 | first);
}

// The text ends at its first zero unit.
std::string Utf16Text(std::span<const uint8_t> bytes, bool big_endian) {
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (size_t offset = 0;; offset += 2) {
        const std::optional<char16_t> unit = UnitAt(bytes, offset, big_endian);
        if (!unit || *unit == 0) break;
        units.push_back(*unit);
    }
    return zelm::sys::utf16_to_utf8(units);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The order of UTF-16 written without a mark, when the bytes show it: of
// the first two bytes exactly one is zero (the high byte of the first
// unit), and every unit up to the end of the first word has a zero high
// byte. True for big-endian. 8-bit text holds no zero byte before its end.
std::optional<bool> UnmarkedUtf16Order(std::span<const uint8_t> bytes) {
    if (bytes.size() < 2 || (bytes[0] == 0) == (bytes[1] == 0)) return std::nullopt;
    const bool big_endian = bytes[0] == 0;
    bool in_word = false;
    for (size_t offset = 0;; offset += 2) {
        const std::optional<char16_t> unit = UnitAt(bytes, offset, big_endian);
        if (!unit || *unit == 0) break;
        if (*unit > 0xFF) return std::nullopt;
        if (IsBlank(char(*unit))) {
            if (in_word) break;
        } else {
            in_word = true;
        }
    }
    return big_endian;
}

}  // namespace

std::string AnswerText(std::span<const uint8_t> bytes) {
    if (StartsWith(bytes, kUtf16LeMark)) return Utf16Text(bytes.subspan(kUtf16LeMark.size()), false);
    if (StartsWith(bytes, kUtf16BeMark)) return Utf16Text(bytes.subspan(kUtf16BeMark.size()), true);
    if (StartsWith(bytes, kUtf8Mark)) {
        bytes = bytes.subspan(kUtf8Mark.size());
    } else if (const std::optional<bool> big_endian = UnmarkedUtf16Order(bytes)) {
        return Utf16Text(bytes, *big_endian);
    }
    const auto end = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    return std::string(bytes.begin(), end);
}

std::string FirstAnswerWord(std::string_view text, size_t max_chars) {
    const auto begin = std::find_if_not(text.begin(), text.end(), IsBlank);
    const auto end = std::find_if(begin, text.end(), IsBlank);
    return CutToChars(std::string(begin, end), max_chars);
}

}  // namespace tarnwick
