// The magic erase path of DFU_Download: a firmware path that begins with
// "eqc83acpguagyu" (the first 13 characters compared, case-sensitively)
// erases flash instead; the decimal number from the 15th character on is
// the erase size in megabits.
#pragma once

#include <cwchar>

struct MagicErase {
    enum class Kind {
        NotErase,  // an ordinary firmware path
        Erase,     // erase `megabits`
        BadSize,   // an erase path whose size is outside 1..kMaxMegabits or no number
    };
    Kind kind = Kind::NotErase;
    int megabits = 0;
};

constexpr int kMagicEraseDefaultMegabits = 4;  // no number, or 0
constexpr int kMagicEraseMaxMegabits = 128;

// Reads path (NUL-terminated). The size is read only when the text reaches
// its 15th character, and is the whole rest of the text: decimal digits and
// nothing else. Nothing there, or 0: 4 megabits. Anything else (a sign,
// blanks, other characters, a number above the limit): BadSize.
MagicErase dfu_parse_magic_erase_path(const wchar_t* path);
