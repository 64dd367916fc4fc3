/*
 * Tests CRijndael against published AES vectors, a fixed answer under the shared key and OpenSSL's
 * AES-CBC on random data, then in-place use, CBC error spread and refusal of bad parameters. Small
 * helpers set Nk and Nr from the key length, expand an enciphering or deciphering schedule and run
 * CBC over whole 16-byte blocks from a zero IV.
 */
#include "rijndael.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes hex(const std::string& text) {
    Bytes out;
    // Reads two hex digits at a time; an odd final digit is ignored.
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

CRijndael encryptor(const Bytes& key) {
    CRijndael c;
    // Nk is the key length in 32-bit words and Nr = Nk + 6: 16, 24 and 32 bytes give 10, 12 and 14
    // rounds.
    c.Nk = static_cast<int>(key.size() / 4);
    c.Nr = c.Nk + 6;
    // EXPECT rather than ASSERT, since gtest's ASSERT cannot return from a function that returns a
    // value.
    EXPECT_TRUE(c.ExpandKey(key));
    return c;
}

CRijndael decryptor(const Bytes& key) {
    CRijndael c;
    c.Nk = static_cast<int>(key.size() / 4);
    c.Nr = c.Nk + 6;
    EXPECT_TRUE(c.ExpandDecryptKey(key));
    return c;
}

Bytes cbc_encrypt(const Bytes& key, const Bytes& in) {
    Bytes out(in.size());
    // The block count drops any partial tail, so callers pass multiples of 16 bytes.
    EXPECT_TRUE(encryptor(key).EncryptCbc(in, out, in.size() / 16));
    return out;
}

Bytes cbc_decrypt(const Bytes& key, const Bytes& in) {
    Bytes out(in.size());
    EXPECT_TRUE(decryptor(key).DecryptCbc(in, out, in.size() / 16));
    return out;
}

const Bytes kSharedKey(kSharedCipherKey.begin(), kSharedCipherKey.end());

// Block cipher examples of the AES standard, appendix C (all three key sizes).
TEST(Rijndael, StandardBlockVectorsBothDirections) {
    const Bytes plain = hex("00112233445566778899aabbccddeeff");
    const struct {
        const char* key;
        const char* cipher;
    } cases[] = {
        {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.key);
        const Bytes key = hex(tc.key);
        Bytes out(16);
        ASSERT_TRUE(encryptor(key).EncryptBlock(plain.data(), out.data()));
        EXPECT_EQ(out, hex(tc.cipher));
        Bytes back(16);
        ASSERT_TRUE(decryptor(key).DecryptBlock(out.data(), back.data()));
        EXPECT_EQ(back, plain);
    }
}

// CBC-AES192 example of the modes recommendation; its IV is folded into the
// first plaintext block because this API always chains from a zero IV.
TEST(Rijndael, CbcAes192VectorsWithIvFolded) {
    const Bytes key = hex("8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b");
    const Bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    const Bytes plain =
        hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const Bytes cipher =
        hex("4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
            "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd");
    Bytes folded = plain;
    // XORing the IV into block one gives what a zero-IV chain sees as its first input; later
    // blocks chain from the ciphertext alone.
    for (size_t i = 0; i < 16; ++i) folded[i] ^= iv[i];

    EXPECT_EQ(cbc_encrypt(key, folded), cipher);
    EXPECT_EQ(cbc_decrypt(key, cipher), folded);
}

// Guards the shared key constant: data enciphered under it by earlier builds
// (logger.dat, package resources) must still decipher.
TEST(Rijndael, SharedKeyKnownAnswer) {
    const Bytes plain = hex("4c6966653d300a4442473d310a4552523d310a00000000000000000000000000");
    const Bytes cipher = hex("9b0bcd15481f57a42e0a2f705c89b01dfbaac9e125405d6fd18299ec9abe2761");
    EXPECT_EQ(cbc_encrypt(kSharedKey, plain), cipher);
    EXPECT_EQ(cbc_decrypt(kSharedKey, cipher), plain);
}

Bytes openssl_cbc(const Bytes& key, const Bytes& in, bool encrypt) {
    const EVP_CIPHER* type = key.size() == 16   ? EVP_aes_128_cbc()
                             : key.size() == 24 ? EVP_aes_192_cbc()
                                                : EVP_aes_256_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    // Zero IV and no padding match CRijndael's CBC, so output length equals input length.
    const uint8_t iv[16] = {};
    EXPECT_EQ(EVP_CipherInit_ex(ctx.get(), type, nullptr, key.data(), iv, encrypt ? 1 : 0), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // 16 spare bytes cover what EVP_CipherFinal_ex may write; the resize drops them.
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    EXPECT_EQ(EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx.get(), out.data() + n, &tail), 1);
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

TEST(Rijndael, AgreesWithOpenSslOnRandomData) {
    std::mt19937 rng(20240601);
    auto random_bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) x = static_cast<uint8_t>(rng());
        return b;
    };
    // 24 appears three times, giving the shared key three 3-block runs on different random data
    // beside the random 24-byte keys.
    for (size_t key_size : {16u, 24u, 24u, 24u, 32u}) {
        // 4099 blocks is 65,584 bytes, just past 64 KiB.
        for (size_t blocks : {1u, 2u, 3u, 64u, 4099u}) {
            const Bytes key = key_size == 24 && blocks == 3 ? kSharedKey : random_bytes(key_size);
            const Bytes data = random_bytes(16 * blocks);
            SCOPED_TRACE(testing::Message() << "key " << key_size << " blocks " << blocks);
            EXPECT_EQ(cbc_encrypt(key, data), openssl_cbc(key, data, true));
            // Deciphering random data as if it were ciphertext still has exactly one correct
            // answer to compare.
            EXPECT_EQ(cbc_decrypt(key, data), openssl_cbc(key, data, false));
        }
    }
}

TEST(Rijndael, InPlaceMatchesSeparateBuffers) {
    Bytes data(16 * 37);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    const Bytes expected_cipher = cbc_encrypt(kSharedKey, data);
    const Bytes expected_plain = cbc_decrypt(kSharedKey, data);

    Bytes buf = data;
    // One buffer as both input and output must give the same bytes as separate buffers, in both
    // directions.
    ASSERT_TRUE(encryptor(kSharedKey).EncryptCbc(buf, buf, 37));
    EXPECT_EQ(buf, expected_cipher);
    buf = data;
    ASSERT_TRUE(decryptor(kSharedKey).DecryptCbc(buf, buf, 37));
    EXPECT_EQ(buf, expected_plain);
    // Deciphering the in-place ciphertext in place closes the round trip.
    buf = expected_cipher;
    ASSERT_TRUE(decryptor(kSharedKey).DecryptCbc(buf, buf, 37));
    EXPECT_EQ(buf, data);
}

// A changed cipher byte in block k spoils blocks k and k + 1 and no others.
TEST(Rijndael, CbcErrorPropagationIsLimitedToTwoBlocks) {
    Bytes plain(16 * 6, 0x5A);
    Bytes cipher = cbc_encrypt(kSharedKey, plain);
    // Flips one bit in byte 5 of block 2: block 2 deciphers to garbage and block 3 gets the same
    // bit flipped at its byte 5, since that ciphertext byte is XORed into it.
    cipher[16 * 2 + 5] ^= 0x01;
    const Bytes back = cbc_decrypt(kSharedKey, cipher);
    for (size_t block = 0; block < 6; ++block) {
        const bool same = std::equal(back.begin() + 16 * block, back.begin() + 16 * (block + 1),
                                     plain.begin() + 16 * block);
        EXPECT_EQ(same, block != 2 && block != 3) << "block " << block;
    }
}

TEST(Rijndael, RefusesMisuseAndLeavesOutputUntouched) {
    CRijndael none;
    Bytes in(32, 1), out(32, 0xEE);
    const Bytes untouched = out;
    // A default object has no schedule, so both block and CBC calls refuse.
    EXPECT_FALSE(none.EncryptCbc(in, out, 2)) << "no key expanded";
    EXPECT_FALSE(none.EncryptBlock(in.data(), out.data()));

    CRijndael enc = encryptor(kSharedKey);
    EXPECT_FALSE(enc.DecryptCbc(in, out, 2)) << "enciphering schedule used to decipher";
    EXPECT_FALSE(enc.DecryptBlock(in.data(), out.data()));
    // Two blocks need 32 bytes; 31 of input or 16 of output is refused.
    EXPECT_FALSE(enc.EncryptCbc(std::span(in).first(31), out, 2)) << "short input";
    EXPECT_FALSE(enc.EncryptCbc(in, std::span(out).first(16), 2)) << "short output";
    // SIZE_MAX / 8 blocks times 16 bytes exceeds SIZE_MAX, so the size check must not wrap.
    EXPECT_FALSE(enc.EncryptCbc(in, out, SIZE_MAX / 8)) << "block count overflows";
    // None of the refused calls wrote to out.
    EXPECT_EQ(out, untouched);
    // Zero blocks over empty spans succeed.
    EXPECT_TRUE(enc.EncryptCbc({}, {}, 0));

    CRijndael bad;
    EXPECT_FALSE(bad.ExpandKey(std::span(kSharedCipherKey).first(16))) << "key shorter than 4 * Nk";
    bad.Nb = 6;
    EXPECT_FALSE(bad.ExpandKey(kSharedCipherKey)) << "24-byte blocks";
    bad.Nb = 4;
    bad.Nr = 10;
    // Nr = 10 does not fit the 24-byte key, which needs 12 rounds.
    EXPECT_FALSE(bad.ExpandDecryptKey(kSharedCipherKey)) << "rounds do not fit the key";
    // No deciphering schedule was built, so DecryptCbc is refused as well.
    EXPECT_FALSE(bad.DecryptCbc(in, out, 2));
}

}  // namespace
