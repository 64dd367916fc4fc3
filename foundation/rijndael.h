// Rijndael block cipher with 16-byte blocks (AES), table-driven, and CBC mode
// with an all-zero IV over whole blocks.
//
// Usage: construct; leave (or set) Nb = 4, Nk = 6, Nr = 12; ExpandKey to
// encipher or ExpandDecryptKey to decipher with kSharedCipherKey; one CBC call
// over the whole buffer. Objects are cheap; make a fresh one per buffer or
// share one read-only between threads once its key is expanded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// The one key that enciphers logger.dat, the package resources and the files
// of the tool services. Data enciphered under another key cannot be read by
// the tool, so every writer and reader uses this constant.
inline constexpr std::array<uint8_t, 24> kSharedCipherKey = {
    0x5c, 0x0e, 0x7a, 0x91, 0xd2, 0xb3, 0x4f, 0x68, 0xa0, 0xc1, 0xe9, 0x7d,
    0x3b, 0x52, 0xf4, 0x06, 0x8e, 0x1a, 0xd7, 0xc9, 0x3f, 0x20, 0xb5, 0xe6,
};

class CRijndael {
public:
    static constexpr size_t kBlockSize = 16;

    // Builds the process-wide tables on the first construction (once per
    // process, safe when several threads construct the first objects at once).
    // Throws std::runtime_error("Tables failed to initialize") if the built
    // tables fail their self-check.
    CRijndael();

    // Block length and key length in 32-bit words, and the number of rounds.
    // Supported shapes: Nb = 4 with (Nk, Nr) = (4, 10), (6, 12) or (8, 14).
    // They start as AES-192 (4, 6, 12), the shape every user of this class sets.
    int Nb = 4;
    int Nk = 6;
    int Nr = 12;

    // Fills the enciphering round keys from 4 * Nk key bytes. False (and no
    // usable schedule) when the shape is unsupported or the key length is not
    // 4 * Nk bytes.
    [[nodiscard]] bool ExpandKey(std::span<const uint8_t> key);
    // Fills the deciphering schedule (equivalent inverse cipher); same rules.
    [[nodiscard]] bool ExpandDecryptKey(std::span<const uint8_t> key);

    // One 16-byte block; in and out may be the same buffer. False, with out
    // untouched, when no schedule of the matching direction has been expanded.
    bool EncryptBlock(const uint8_t* in, uint8_t* out) const;
    bool DecryptBlock(const uint8_t* in, uint8_t* out) const;

    // CBC over `blocks` whole 16-byte blocks with an all-zero IV; no padding.
    // in and out may be the same buffer (in-place) or disjoint; partial overlap
    // is not supported. False, with out untouched, when either span holds fewer
    // than 16 * blocks bytes or no schedule of the matching direction exists.
    // blocks = 0 does nothing and succeeds.
    [[nodiscard]] bool EncryptCbc(std::span<const uint8_t> in, std::span<uint8_t> out, size_t blocks) const;
    [[nodiscard]] bool DecryptCbc(std::span<const uint8_t> in, std::span<uint8_t> out, size_t blocks) const;

private:
    enum class Schedule : uint8_t { None, Encrypt, Decrypt };

    bool ExpandSchedule(std::span<const uint8_t> key);

    // Round keys as little-endian words: byte 0 of a round key is the low
    // byte of its word 0. (Nr + 1) * 4 words are used.
    std::array<uint32_t, 4 * 15> round_keys_{};
    int rounds_ = 0;
    Schedule schedule_ = Schedule::None;
};
