#include "prepare/magic_erase_path.h"

namespace {

constexpr wchar_t kMagicErasePath[] = L"eqc83acpguagyu";
constexpr size_t kComparedLength = 13;
constexpr size_t kNumberAt = 14;

}  // namespace

MagicErase dfu_parse_magic_erase_path(const wchar_t* path) {
    if (!path || std::wcsncmp(path, kMagicErasePath, kComparedLength) != 0) return {};
    // The first 13 characters matched, so the text is at least that long;
    // the number starts only after a 14th character.
    if (path[kComparedLength] == L'\0' || path[kNumberAt] == L'\0')
        return {MagicErase::Kind::Erase, kMagicEraseDefaultMegabits};

    // The rest is the size and nothing else: decimal digits only. A text
    // that does not read as one number (a sign, blanks, a separator, a
    // file name after the digits) erases nothing rather than another size.
    long long value = 0;
    const wchar_t* p = path + kNumberAt;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        if (value <= kMagicEraseMaxMegabits)
            value = value * 10 + (*p - L'0');  // past the limit: stays out of range
    }
    if (*p != L'\0') return {MagicErase::Kind::BadSize, 0};
    if (value == 0) return {MagicErase::Kind::Erase, kMagicEraseDefaultMegabits};
    if (value > kMagicEraseMaxMegabits) return {MagicErase::Kind::BadSize, 0};
    return {MagicErase::Kind::Erase, static_cast<int>(value)};
}
