// Slice-by-16 table CRC: sixteen 256-entry tables, built at compile time.
#include "dfu_crc.h"

#include <array>

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 16>;

constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        // Reflected CRC-32 with polynomial 0xEDB88320, one bit per step; t[0][i] is the register
        // after feeding byte i into a zero register.
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (size_t s = 1; s < t.size(); ++s) {
        // t[s][i] is the effect of byte i followed by s zero bytes, found from t[s-1] by one more
        // byte-at-a-time step.
        for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
    return t;
}

constexpr Tables kTables = make_tables();

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t dfu_crc32(uint32_t crc, const uint8_t* data, size_t length) {
    const auto& t = kTables;
    while (length >= 16) {
        // Only the first word takes the running CRC. Loading byte by byte keeps the result
        // independent of host byte order. No initial or final inversion happens here, so the
        // caller supplies and finishes the value.
        uint32_t a = crc ^ load_le32(data);
        uint32_t b = load_le32(data + 4);
        uint32_t c = load_le32(data + 8);
        uint32_t d = load_le32(data + 12);
        // The earliest byte passes through the most following bytes, so it uses t[15], and the
        // last byte uses t[0].
        crc = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
        data += 16;
        length -= 16;
    }
    while (length--) crc = t[0][(crc ^ *data++) & 0xFF] ^ (crc >> 8);
    return crc;
}
