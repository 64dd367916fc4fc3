// Slice-by-16 table CRC (sixteen 256-entry tables built at compile time),
// and on x86-64 processors with carry-less multiplication a folding loop that
// handles 64 bytes per step; both give the same register.
#include "file/dfu_crc.h"

#include <array>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 16>;

// Builds t[0], the byte-at-a-time table: each entry shifts byte i through eight steps and XORs in
// the reflected polynomial whenever a 1 bit falls out at the bottom.
constexpr Tables make_tables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    for (size_t s = 1; s < t.size(); ++s) {
        // t[s][i] is t[s-1][i] pushed through one more zero byte, which is the CRC of byte i
        // followed by s zero bytes. For example, t[1][i] = (t[0][i] >> 8) ^ t[0][t[0][i] & 0xFF].
        // A byte with s bytes after it in a 16-byte block is therefore looked up in t[s].
        for (uint32_t i = 0; i < 256; ++i) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
    return t;
}

// Being constexpr, all sixteen tables are computed at compile time and no runtime setup is needed.
constexpr Tables kTables = make_tables();

inline uint32_t load_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Per 16-byte block, the register is XORed into the first four bytes, since the reflected register
// lines up with the earliest bytes. Byte 0 has fifteen bytes after it and uses t[15]; the last
// byte (d >> 24) uses t[0]. The sixteen lookups are XORed together.
uint32_t crc_tables(uint32_t crc, const uint8_t* data, size_t length) {
    const auto& t = kTables;
    while (length >= 16) {
        uint32_t a = crc ^ load_le32(data);
        uint32_t b = load_le32(data + 4);
        uint32_t c = load_le32(data + 8);
        uint32_t d = load_le32(data + 12);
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

#if defined(__x86_64__)

constexpr size_t kFoldMinimum = 64;

// Folding with carry-less multiplication: four 128-bit lanes are folded
// 64 bytes ahead (constants x^(512+-32) mod P, bit-reflected), then into one
// lane (x^(128+-32)), then reduced to 64 and 32 bits and by Barrett
// reduction (P' = P with x^32, u' = floor(x^64 / P)).
// length is a multiple of 16, at least 64.
#define ZELM_CLMUL __attribute__((target("pclmul,sse4.1")))

ZELM_CLMUL inline __m128i load(const uint8_t* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}
// Carry-less multiplies the low halves of x and k, and the high halves of x and k, then XORs the
// two products. This advances the 128-bit lane by the distance that k encodes.
ZELM_CLMUL inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

ZELM_CLMUL uint32_t crc_fold(uint32_t crc, const uint8_t* p, size_t length) {
    const __m128i k1k2 = _mm_set_epi64x(0x1C6E41596, 0x154442BD4);
    const __m128i k3k4 = _mm_set_epi64x(0x0CCAA009E, 0x1751997D0);
    const __m128i k5 = _mm_set_epi64x(0, 0x163CD6124);
    const __m128i poly = _mm_set_epi64x(0x1F7011641, 0x1DB710641);
    const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
    // The register enters the data the same way as in crc_tables: it is XORed into the first four
    // bytes of the first lane.
    __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x2 = load(p + 16);
    __m128i x3 = load(p + 32);
    __m128i x4 = load(p + 48);
    p += 64;
    length -= 64;
    while (length >= 64) {
        x1 = _mm_xor_si128(fold(x1, k1k2), load(p));
        x2 = _mm_xor_si128(fold(x2, k1k2), load(p + 16));
        x3 = _mm_xor_si128(fold(x3, k1k2), load(p + 32));
        x4 = _mm_xor_si128(fold(x4, k1k2), load(p + 48));
        p += 64;
        length -= 64;
    }
    // Once fewer than 64 bytes remain, the four lanes are merged into x1, one fold per lane.
    x1 = _mm_xor_si128(fold(x1, k3k4), x2);
    x1 = _mm_xor_si128(fold(x1, k3k4), x3);
    x1 = _mm_xor_si128(fold(x1, k3k4), x4);
    // Takes up the remaining 16-byte blocks. The caller passes a multiple of 16, so no bytes are
    // left over.
    while (length >= 16) {
        x1 = _mm_xor_si128(fold(x1, k3k4), load(p));
        p += 16;
        length -= 16;
    }
    // 128 to 64 bits.
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
    // 64 to 32 bits.
    __m128i high = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k5, 0x00), high);
    // Barrett reduction.
    __m128i keep = x1;
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x10);
    x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), poly, 0x00);
    x1 = _mm_xor_si128(x1, keep);
    // After Barrett reduction, the 32-bit register is in lane 1.
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

bool fold_supported() {
    // The function-local static asks the processor only once, on the first call; later calls reuse
    // the answer.
    static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    return supported;
}

#endif

}  // namespace

uint32_t dfu_crc32(uint32_t crc, const uint8_t* data, size_t length) {
#if defined(__x86_64__)
    // The folding path takes only the multiple-of-16 part of the data, and the tables take the
    // remainder. For example, 100 bytes means 96 folded and 4 through the tables. Because both
    // paths give the same register, the split does not change the result. Below 64 bytes
    // everything goes through the tables.
    if (length >= kFoldMinimum && fold_supported()) {
        size_t folded = length & ~size_t(15);
        crc = crc_fold(crc, data, folded);
        data += folded;
        length -= folded;
    }
#endif
    return crc_tables(crc, data, length);
}
