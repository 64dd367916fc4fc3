#include "prepare/magic_erase_path.h"

#include <cwctype>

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

    const wchar_t* p = path + kNumberAt;
    while (std::iswspace(static_cast<wint_t>(*p))) ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-') negative = *p++ == L'-';
    long long value = 0;
    bool digits = false;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        digits = true;
        if (value <= kMagicEraseMaxMegabits)
            value = value * 10 + (*p - L'0');  // past the limit: stays out of range
    }
    if (!digits || value == 0) return {MagicErase::Kind::Erase, kMagicEraseDefaultMegabits};
    if (negative || value > kMagicEraseMaxMegabits) return {MagicErase::Kind::BadSize, 0};
    return {MagicErase::Kind::Erase, static_cast<int>(value)};
}
