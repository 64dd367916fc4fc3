/*
 * Encodes a wide path as UTF-8, one wchar_t value at a time, choosing 1 to 4 bytes by the value's
 * range.
 */
#include "core/wide_path.h"

std::string dfu_path_from_wide(const wchar_t* path) {
    std::string out;
    if (!path) return out;
    for (; *path; ++path) {
        auto c = static_cast<uint32_t>(*path);
        // Values above U+10FFFF and lone surrogate values become U+FFFD, which then takes the
        // three-byte form EF BF BD.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | c >> 6);
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | c >> 12);
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | c >> 18);
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}
