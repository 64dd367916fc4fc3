// The magic erase path of DFU_Download with arbitrary wide paths (each
// 32-bit unit of the input is one character, cut at the first NUL).
//
// Checks: only a path whose first 13 characters are those of the magic
// text erases; an erase is of 1 to 128 megabits, 4 without a number or for
// 0; a size outside that range, or any text after the 14th character that
// is not digits alone, is refused, never read as another size; the
// megabits are the number after the 14th character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <vector>

#include "prepare/magic_erase_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<wchar_t> path(size / sizeof(wchar_t) + 1, L'\0');
    std::memcpy(path.data(), data, size / sizeof(wchar_t) * sizeof(wchar_t));
    const MagicErase e = dfu_parse_magic_erase_path(path.data());
    const bool magic = std::wcsncmp(path.data(), L"eqc83acpguagyu", 13) == 0;
    if ((e.kind != MagicErase::Kind::NotErase) != magic) std::abort();
    if (e.kind == MagicErase::Kind::Erase && (e.megabits < 1 || e.megabits > kMagicEraseMaxMegabits))
        std::abort();
    if (e.kind != MagicErase::Kind::Erase && e.megabits != 0) std::abort();
    if (!magic || path[13] == L'\0') return 0;

    // The size after the 14th character, read a second way: digits to the
    // end of the text, nothing else.
    const wchar_t* p = path.data() + 14;
    bool zero = true, big = false;
    int value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        if (*p != L'0') zero = false;
        if (!big) value = value * 10 + (*p - L'0');
        if (value > kMagicEraseMaxMegabits) big = true;
    }
    if (*p != L'\0' || big) {
        if (e.kind != MagicErase::Kind::BadSize) std::abort();
    } else if (zero) {
        if (e.kind != MagicErase::Kind::Erase || e.megabits != kMagicEraseDefaultMegabits) std::abort();
    } else if (e.kind != MagicErase::Kind::Erase || e.megabits != value) {
        std::abort();
    }
    return 0;
}
