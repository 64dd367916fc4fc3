// The shared text helpers with arbitrary texts: the two hexadecimal parsers
// and the string splitter. The first byte cuts the rest into a text and a
// delimiter (its length, 1 + the byte modulo 4).
//
// Checks: ParseHex16 gives 0x10000 for more than 8 characters, 0x10001 for a
// character that is no hex digit or blank, else the value, which a second
// parse of its own hex text gives again; ParseHexString reads back its own
// hex text; the parts of SplitString hold no delimiter and, joined by it,
// give the text again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "utilities.h"

namespace {

bool hex_or_blank(char c) {
    return c == ' ' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t cut = std::min<size_t>(1 + data[0] % 4, all.size());
    const std::string_view delimiter = all.substr(0, cut);
    const std::string_view text = all.substr(cut);

    const int64_t v = ParseHex16(text);
    size_t characters = 0;
    bool digits = true;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++characters;
        digits = digits && hex_or_blank(static_cast<char>(c));
    }
    if (characters > 8) {
        if (v != 0x10000) std::abort();
    } else if (!digits) {
        if (v != 0x10001) std::abort();
    } else {
        char again[16];
        std::snprintf(again, sizeof again, "%llX", static_cast<unsigned long long>(v));
        if (v < 0 || v > 0xFFFFFFFFll || ParseHex16(again) != v) std::abort();
    }

    const uint32_t h = ParseHexString(text);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", h);
    if (ParseHexString(hex) != h || ParseHexString(hex + 2) != h) std::abort();

    if (!delimiter.empty()) {
        const auto parts = SplitString(text, delimiter);
        std::string joined;
        for (size_t i = 0; i < parts.size(); ++i) {
            if (parts[i].find(delimiter) != std::string::npos) std::abort();
            if (i) joined += delimiter;
            joined += parts[i];
        }
        if (joined != text) std::abort();
    }
    return 0;
}
