/*
 * Implements Rijndael with a 128-bit block and 128-, 192- or 256-bit keys, using lookup tables
 * that all instances share. The first construction builds those tables once from GF(2^8)
 * arithmetic. Each instance then needs Nb, Nk and Nr set and ExpandKey or ExpandDecryptKey called,
 * which fixes whether it may encrypt or decrypt. The single-block calls run the rounds directly,
 * and the CBC calls chain blocks from an all-zero IV. with_rounds turns the round count into a
 * template argument, so each key size gets its own unrolled round loop.
 */
#include "rijndael.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <utility>

// State and round keys are held as little-endian 32-bit words: byte 0 of a
// block is the low byte of word 0, byte 4 the low byte of word 1, and so on.
// Word c is column c of the state; byte r of a word is row r.

namespace {

// Process-wide tables, computed on the first construction of a CRijndael.
struct Tables {
    // Filled by exhaustive search in build_inverse; the S-box is built from it.
    uint8_t inverse[256];  // multiplicative inverse in GF(2^8), inverse[0] = 0
    uint8_t sbox[256];
    uint8_t inv_sbox[256];
    // Computed by repeated xtime as 1, 2, 4 and so on up to 0x80, then 0x1B at index 9 and 0x36 at
    // index 10; the key schedule reads index i/Nk.
    uint8_t rcon[59];  // rcon[0] = 0, rcon[i] = x^(i-1)
    // Full rounds: te[k][x] is the MixColumns column of S[x] in row k,
    // td[k][x] the InvMixColumns column of InvS[x] in row k.
    alignas(64) uint32_t te[4][256];
    alignas(64) uint32_t td[4][256];
    // Last rounds: S[x] (InvS[x]) placed in byte k.
    alignas(64) uint32_t te_last[4][256];
    alignas(64) uint32_t td_last[4][256];
};

Tables g_tables;
std::once_flag g_tables_once;

// Multiplies by x in GF(2^8), reducing by the field polynomial when the top bit falls off:
// xtime(0x57) = 0xAE and xtime(0x80) = 0x1B.
uint8_t xtime(uint8_t a) { return static_cast<uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00)); }

// Shift-and-add: for each set bit of b it adds the current a, which is doubled at every step, so
// gf_mul(0x57, 0x13) = 0xFE.
uint8_t gf_mul(uint8_t a, uint8_t b) {
    uint8_t product = 0;
    while (b) {
        if (b & 1) product ^= a;
        a = xtime(a);
        b >>= 1;
    }
    return product;
}

// rotl8(0x11223344) = 0x22334411 and rotr8(0x11223344) = 0x44112233; in a column word these shift
// every row byte by one row, wrapping around.
uint32_t rotl8(uint32_t w) { return (w << 8) | (w >> 24); }
uint32_t rotr8(uint32_t w) { return (w >> 8) | (w << 24); }

uint32_t column(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3) {
    return uint32_t{b0} | (uint32_t{b1} << 8) | (uint32_t{b2} << 16) | (uint32_t{b3} << 24);
}

// Tries all 255 candidates for each value and returns false if some nonzero value has no inverse,
// which stops build_tables.
bool build_inverse(Tables& t) {
    t.inverse[0] = 0;
    for (int a = 1; a < 256; ++a) {
        int b = 1;
        while (b < 256 && gf_mul(static_cast<uint8_t>(a), static_cast<uint8_t>(b)) != 1) ++b;
        if (b == 256) return false;
        t.inverse[a] = static_cast<uint8_t>(b);
    }
    return true;
}

// Affine step on the inverse: bit i of s is bits i, i+4, i+5, i+6 and i+7 (mod 8) of b, XORed with
// bit i of 0x63. For x = 1 the inverse is 1, bits 0-4 are set, and the result is 0x1F ^ 0x63 =
// 0x7C.
bool build_sbox(Tables& t) {
    for (int x = 0; x < 256; ++x) {
        const uint8_t b = t.inverse[x];
        uint8_t s = 0x63;
        for (int i = 0; i < 8; ++i) {
            const int bit = ((b >> i) ^ (b >> ((i + 4) % 8)) ^ (b >> ((i + 5) % 8)) ^ (b >> ((i + 6) % 8)) ^
                             (b >> ((i + 7) % 8))) &
                            1;
            s = static_cast<uint8_t>(s ^ (bit << i));
        }
        t.sbox[x] = s;
    }
    return true;
}

// Inverts the S-box by search, which also proves that it is a permutation of 0..255.
bool build_inv_sbox(Tables& t) {
    for (int v = 0; v < 256; ++v) {
        int x = 0;
        while (x < 256 && t.sbox[x] != v) ++x;
        if (x == 256) return false;  // not a permutation
        t.inv_sbox[v] = static_cast<uint8_t>(x);
    }
    return true;
}

bool build_rcon(Tables& t) {
    t.rcon[0] = 0;
    uint8_t r = 1;
    for (int i = 1; i < 59; ++i) {
        t.rcon[i] = r;
        r = xtime(r);
    }
    return true;
}

// e is the MixColumns column (2s, s, s, 3s) of S[x], and each rotl8 moves it down one row, so
// te[k][x] is what a byte in row k adds to its output column. td does the same with (0E, 09, 0D,
// 0B) over InvS[x]. te_last and td_last hold the S-box values for the final round, which has no
// column mix.
bool build_round_tables(Tables& t) {
    for (int x = 0; x < 256; ++x) {
        const uint8_t s = t.sbox[x];
        const uint8_t is = t.inv_sbox[x];
        uint32_t e = column(gf_mul(s, 2), s, s, gf_mul(s, 3));
        uint32_t d = column(gf_mul(is, 0x0E), gf_mul(is, 0x09), gf_mul(is, 0x0D), gf_mul(is, 0x0B));
        for (int k = 0; k < 4; ++k) {
            t.te[k][x] = e;
            t.td[k][x] = d;
            e = rotl8(e);
            d = rotl8(d);
            t.te_last[k][x] = uint32_t{s} << (8 * k);
            t.td_last[k][x] = uint32_t{is} << (8 * k);
        }
    }
    return true;
}

// A few fixed points of the published S-box and its inverse.
bool tables_check(const Tables& t) {
    return t.sbox[0x00] == 0x63 && t.sbox[0x01] == 0x7C && t.sbox[0x53] == 0xED && t.sbox[0xFF] == 0x16 &&
           t.inv_sbox[0x63] == 0x00 && t.rcon[9] == 0x1B && t.rcon[10] == 0x36;
}

void build_tables() {
    Tables& t = g_tables;
    // The order matters: the S-box needs inverse, inv_sbox needs sbox, and the round tables need
    // both; && stops at the first failure.
    const bool ok = build_inverse(t) && build_sbox(t) && build_inv_sbox(t) && build_rcon(t) &&
                    build_round_tables(t) && tables_check(t);
    // Throwing leaves the once_flag unset, so a later construction retries.
    if (!ok) throw std::runtime_error("Tables failed to initialize");
}

inline uint32_t load_le(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void store_le(uint8_t* p, uint32_t w) {
    p[0] = static_cast<uint8_t>(w);
    p[1] = static_cast<uint8_t>(w >> 8);
    p[2] = static_cast<uint8_t>(w >> 16);
    p[3] = static_cast<uint8_t>(w >> 24);
}

inline uint32_t sub_word(uint32_t w) {
    const uint8_t* s = g_tables.sbox;
    return column(s[w & 0xFF], s[(w >> 8) & 0xFF], s[(w >> 16) & 0xFF], s[w >> 24]);
}

struct Block {
    uint32_t w[4];
};

// Nr rounds of the cipher on a state already XORed with round key 0.
template <int NR>
inline Block encrypt_rounds(Block s, const uint32_t* rk) {
    const auto& te = g_tables.te;
    uint32_t s0 = s.w[0], s1 = s.w[1], s2 = s.w[2], s3 = s.w[3];
#pragma GCC unroll 16
    // Each of the NR-1 full rounds does SubBytes, ShiftRows, MixColumns and AddRoundKey with four
    // lookups per column, and output column c takes row r from state column (c+r) mod 4. rk starts
    // at round key 0 and moves 4 words per round, so round keys 1..NR are read.
    for (int r = 1; r < NR; ++r) {
        rk += 4;
        const uint32_t t0 =
            te[0][s0 & 0xFF] ^ te[1][(s1 >> 8) & 0xFF] ^ te[2][(s2 >> 16) & 0xFF] ^ te[3][s3 >> 24] ^ rk[0];
        const uint32_t t1 =
            te[0][s1 & 0xFF] ^ te[1][(s2 >> 8) & 0xFF] ^ te[2][(s3 >> 16) & 0xFF] ^ te[3][s0 >> 24] ^ rk[1];
        const uint32_t t2 =
            te[0][s2 & 0xFF] ^ te[1][(s3 >> 8) & 0xFF] ^ te[2][(s0 >> 16) & 0xFF] ^ te[3][s1 >> 24] ^ rk[2];
        const uint32_t t3 =
            te[0][s3 & 0xFF] ^ te[1][(s0 >> 8) & 0xFF] ^ te[2][(s1 >> 16) & 0xFF] ^ te[3][s2 >> 24] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    // The last round has no MixColumns, so its bytes come from te_last, where each S[x] already
    // sits in its row.
    rk += 4;
    const auto& tl = g_tables.te_last;
    Block out;
    out.w[0] =
        tl[0][s0 & 0xFF] ^ tl[1][(s1 >> 8) & 0xFF] ^ tl[2][(s2 >> 16) & 0xFF] ^ tl[3][s3 >> 24] ^ rk[0];
    out.w[1] =
        tl[0][s1 & 0xFF] ^ tl[1][(s2 >> 8) & 0xFF] ^ tl[2][(s3 >> 16) & 0xFF] ^ tl[3][s0 >> 24] ^ rk[1];
    out.w[2] =
        tl[0][s2 & 0xFF] ^ tl[1][(s3 >> 8) & 0xFF] ^ tl[2][(s0 >> 16) & 0xFF] ^ tl[3][s1 >> 24] ^ rk[2];
    out.w[3] =
        tl[0][s3 & 0xFF] ^ tl[1][(s0 >> 8) & 0xFF] ^ tl[2][(s1 >> 16) & 0xFF] ^ tl[3][s2 >> 24] ^ rk[3];
    return out;
}

// Nr rounds of the equivalent inverse cipher on a state already XORed with
// the first key of the deciphering schedule.
template <int NR>
inline Block decrypt_rounds(Block s, const uint32_t* rk) {
    const auto& td = g_tables.td;
    uint32_t s0 = s.w[0], s1 = s.w[1], s2 = s.w[2], s3 = s.w[3];
#pragma GCC unroll 16
    for (int r = 1; r < NR; ++r) {
        rk += 4;
        // Inverse ShiftRows: output column c takes row r from state column (c-r) mod 4, which
        // gives s0, s3, s2, s1 for column 0.
        const uint32_t t0 =
            td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^ td[3][s1 >> 24] ^ rk[0];
        const uint32_t t1 =
            td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^ td[3][s2 >> 24] ^ rk[1];
        const uint32_t t2 =
            td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^ td[3][s3 >> 24] ^ rk[2];
        const uint32_t t3 =
            td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^ td[3][s0 >> 24] ^ rk[3];
        s0 = t0;
        s1 = t1;
        s2 = t2;
        s3 = t3;
    }
    rk += 4;
    const auto& tl = g_tables.td_last;
    Block out;
    out.w[0] =
        tl[0][s0 & 0xFF] ^ tl[1][(s3 >> 8) & 0xFF] ^ tl[2][(s2 >> 16) & 0xFF] ^ tl[3][s1 >> 24] ^ rk[0];
    out.w[1] =
        tl[0][s1 & 0xFF] ^ tl[1][(s0 >> 8) & 0xFF] ^ tl[2][(s3 >> 16) & 0xFF] ^ tl[3][s2 >> 24] ^ rk[1];
    out.w[2] =
        tl[0][s2 & 0xFF] ^ tl[1][(s1 >> 8) & 0xFF] ^ tl[2][(s0 >> 16) & 0xFF] ^ tl[3][s3 >> 24] ^ rk[2];
    out.w[3] =
        tl[0][s3 & 0xFF] ^ tl[1][(s2 >> 8) & 0xFF] ^ tl[2][(s1 >> 16) & 0xFF] ^ tl[3][s0 >> 24] ^ rk[3];
    return out;
}

inline Block load_block(const uint8_t* p) {
    return Block{{load_le(p), load_le(p + 4), load_le(p + 8), load_le(p + 12)}};
}

inline void store_block(uint8_t* p, const Block& b) {
    store_le(p, b.w[0]);
    store_le(p + 4, b.w[1]);
    store_le(p + 8, b.w[2]);
    store_le(p + 12, b.w[3]);
}

inline Block xor_block(const Block& a, const Block& b) {
    return Block{{a.w[0] ^ b.w[0], a.w[1] ^ b.w[1], a.w[2] ^ b.w[2], a.w[3] ^ b.w[3]}};
}

template <int NR>
void cbc_encrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint32_t* rk) {
    // encrypt_rounds expects round key 0 to be already added, so it is XORed in here along with
    // the chaining value.
    const Block k0{{rk[0], rk[1], rk[2], rk[3]}};
    // The chain starts as an all-zero IV. Each ciphertext block becomes the chain for the next
    // one, so the blocks must be processed in order.
    Block chain{{0, 0, 0, 0}};
    for (size_t i = 0; i < blocks; ++i, in += 16, out += 16) {
        chain = encrypt_rounds<NR>(xor_block(xor_block(load_block(in), chain), k0), rk);
        store_block(out, chain);
    }
}

// Blocks are deciphered independently, two at a time so that their table
// lookups overlap. Each ciphertext block is read before its output is
// written, so in == out works.
template <int NR>
void cbc_decrypt(const uint8_t* in, uint8_t* out, size_t blocks, const uint32_t* rk) {
    const Block k0{{rk[0], rk[1], rk[2], rk[3]}};
    Block previous{{0, 0, 0, 0}};
    size_t i = 0;
    for (; i + 2 <= blocks; i += 2, in += 32, out += 32) {
        const Block c0 = load_block(in);
        const Block c1 = load_block(in + 16);
        const Block p0 = decrypt_rounds<NR>(xor_block(c0, k0), rk);
        const Block p1 = decrypt_rounds<NR>(xor_block(c1, k0), rk);
        // p0 is chained with the ciphertext block before c0 (the zero IV for the first pair), and
        // p1 is chained with c0. With 3 blocks, the pair loop covers blocks 0-1 and the tail loop
        // deciphers block 2 against c1.
        store_block(out, xor_block(p0, previous));
        store_block(out + 16, xor_block(p1, c0));
        previous = c1;
    }
    for (; i < blocks; ++i, in += 16, out += 16) {
        const Block cipher = load_block(in);
        store_block(out, xor_block(decrypt_rounds<NR>(xor_block(cipher, k0), rk), previous));
        previous = cipher;
    }
}

template <int NR>
void encrypt_one(const uint8_t* in, uint8_t* out, const uint32_t* rk) {
    const Block k0{{rk[0], rk[1], rk[2], rk[3]}};
    store_block(out, encrypt_rounds<NR>(xor_block(load_block(in), k0), rk));
}

template <int NR>
void decrypt_one(const uint8_t* in, uint8_t* out, const uint32_t* rk) {
    const Block k0{{rk[0], rk[1], rk[2], rk[3]}};
    store_block(out, decrypt_rounds<NR>(xor_block(load_block(in), k0), rk));
}

// Calls f.template operator()<NR>() for the schedule's round count.
template <typename F>
void with_rounds(int rounds, F&& f) {
    // Any other count runs nothing; after a successful expansion rounds_ is always 10, 12 or 14.
    switch (rounds) {
        case 10:
            f.template operator()<10>();
            break;
        case 12:
            f.template operator()<12>();
            break;
        case 14:
            f.template operator()<14>();
            break;
        default:
            break;
    }
}

// Accepts only the three AES shapes: a 128-bit block with a 128-, 192- or 256-bit key.
bool supported_shape(int nb, int nk, int nr) {
    return nb == 4 && ((nk == 4 && nr == 10) || (nk == 6 && nr == 12) || (nk == 8 && nr == 14));
}

}  // namespace

CRijndael::CRijndael() { std::call_once(g_tables_once, build_tables); }

bool CRijndael::ExpandSchedule(std::span<const uint8_t> key) {
    // Cleared first, so a refused shape or key leaves the object with no usable schedule instead
    // of an old one.
    schedule_ = Schedule::None;
    rounds_ = 0;
    if (!supported_shape(Nb, Nk, Nr) || key.size() != static_cast<size_t>(4 * Nk)) return false;

    uint32_t* w = round_keys_.data();
    // For Nk 6 and Nr 12, a 24-byte key gives words 0-5, and the loop extends them to (12+1)*4 =
    // 52 words.
    const int total = (Nr + 1) * Nb;
    for (int i = 0; i < Nk; ++i) w[i] = load_le(key.data() + 4 * i);
    for (int i = Nk; i < total; ++i) {
        uint32_t temp = w[i - 1];
        // Every Nk-th word gets RotWord, SubWord and rcon[i/Nk]: i = 6 uses rcon[1] = 1 and i = 12
        // uses rcon[2] = 2. Only 256-bit keys also pass word i % 8 == 4 through SubWord.
        if (i % Nk == 0) {
            // RotWord moves byte 1 to byte 0: a right rotation of the LE word.
            temp = sub_word(rotr8(temp)) ^ g_tables.rcon[i / Nk];
        } else if (Nk > 6 && i % Nk == 4) {
            temp = sub_word(temp);
        }
        w[i] = w[i - Nk] ^ temp;
    }
    rounds_ = Nr;
    return true;
}

bool CRijndael::ExpandKey(std::span<const uint8_t> key) {
    if (!ExpandSchedule(key)) return false;
    schedule_ = Schedule::Encrypt;
    return true;
}

bool CRijndael::ExpandDecryptKey(std::span<const uint8_t> key) {
    if (!ExpandSchedule(key)) return false;
    uint32_t* w = round_keys_.data();
    const uint8_t* s = g_tables.sbox;
    const auto& td = g_tables.td;
    // InvMixColumns on round keys 1 .. Nr-1 (td applies InvS first, so undo it with S).
    for (int i = 4; i < 4 * rounds_; ++i) {
        const uint32_t k = w[i];
        w[i] =
            td[0][s[k & 0xFF]] ^ td[1][s[(k >> 8) & 0xFF]] ^ td[2][s[(k >> 16) & 0xFF]] ^ td[3][s[k >> 24]];
    }
    // Reverse the order of the round keys.
    for (int lo = 0, hi = rounds_; lo < hi; ++lo, --hi) {
        for (int j = 0; j < 4; ++j) std::swap(w[4 * lo + j], w[4 * hi + j]);
    }
    schedule_ = Schedule::Decrypt;
    return true;
}

bool CRijndael::EncryptBlock(const uint8_t* in, uint8_t* out) const {
    // Refused unless ExpandKey was the last successful expansion. The block is loaded before out
    // is written, so in may equal out.
    if (schedule_ != Schedule::Encrypt || !in || !out) return false;
    const uint32_t* rk = round_keys_.data();
    with_rounds(rounds_, [&]<int NR>() { encrypt_one<NR>(in, out, rk); });
    return true;
}

bool CRijndael::DecryptBlock(const uint8_t* in, uint8_t* out) const {
    if (schedule_ != Schedule::Decrypt || !in || !out) return false;
    const uint32_t* rk = round_keys_.data();
    with_rounds(rounds_, [&]<int NR>() { decrypt_one<NR>(in, out, rk); });
    return true;
}

namespace {
bool cbc_spans_ok(std::span<const uint8_t> in, std::span<uint8_t> out, size_t blocks) {
    // Checks blocks * 16 for overflow before comparing it with the span sizes.
    if (blocks > SIZE_MAX / CRijndael::kBlockSize) return false;
    const size_t bytes = blocks * CRijndael::kBlockSize;
    return in.size() >= bytes && out.size() >= bytes;
}
}  // namespace

bool CRijndael::EncryptCbc(std::span<const uint8_t> in, std::span<uint8_t> out, size_t blocks) const {
    if (schedule_ != Schedule::Encrypt || !cbc_spans_ok(in, out, blocks)) return false;
    if (blocks == 0) return true;
    const uint32_t* rk = round_keys_.data();
    with_rounds(rounds_, [&]<int NR>() { cbc_encrypt<NR>(in.data(), out.data(), blocks, rk); });
    return true;
}

bool CRijndael::DecryptCbc(std::span<const uint8_t> in, std::span<uint8_t> out, size_t blocks) const {
    if (schedule_ != Schedule::Decrypt || !cbc_spans_ok(in, out, blocks)) return false;
    if (blocks == 0) return true;
    const uint32_t* rk = round_keys_.data();
    with_rounds(rounds_, [&]<int NR>() { cbc_decrypt<NR>(in.data(), out.data(), blocks, rk); });
    return true;
}
