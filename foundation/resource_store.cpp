/*
 * Moves package data between memory and the resources of a program file. The loaders find a
 * resource by type and 16-bit id, optionally decipher it, and hand back a buffer followed by 0xFF
 * slack. The writer optionally enciphers the data and stores it through one ResourceUpdate, which
 * is either committed or abandoned. Both directions go through run_cipher, the only place where
 * the cipher shape and key are set.
 */
#include "resource_store.h"

#include <algorithm>
#include <optional>

#include "rijndael.h"
#include "utilities.h"

using zelm::res::ResId;
using zelm::res::ResourceModule;
using zelm::res::ResourceUpdate;

namespace {

// Rounds length up to whole 16-byte blocks and runs CBC over them, in place when in and out share
// memory; for length 20 both spans must hold 32 bytes and 2 blocks are processed.
bool run_cipher(std::span<const uint8_t> in, size_t length, std::span<uint8_t> out, bool encrypt) {
    size_t rounded = CipherLength(length);
    if (in.size() < rounded || out.size() < rounded) return false;
    try {
        CRijndael cipher;
        // The shape must be set before the key is expanded: ExpandSchedule accepts Nb 4, Nk 6, Nr
        // 12 only with a key of 4*Nk = 24 bytes.
        cipher.Nb = 4;
        cipher.Nk = 6;
        cipher.Nr = 12;
        if (encrypt)
            return cipher.ExpandKey(kSharedCipherKey) &&
                   cipher.EncryptCbc(in.first(rounded), out.first(rounded), rounded / 16);
        return cipher.ExpandDecryptKey(kSharedCipherKey) &&
               cipher.DecryptCbc(in.first(rounded), out.first(rounded), rounded / 16);
    } catch (...) {
        return false;
    }
}

// size is set from the stored resource and buffer is emptied before decoding, so a decode failure
// returns 0 with buffer empty but size already changed.
int load_from(const ResourceModule* module, std::vector<uint8_t>& buffer, uint32_t& size, uint32_t id,
              const ResId& type, bool decrypt) {
    if (!module) return 0;
    auto data = module->find(type, ResId(static_cast<uint16_t>(id)));
    if (!data || data->empty()) return 0;
    size = static_cast<uint32_t>(data->size());
    buffer.clear();
    buffer.shrink_to_fit();

    auto result = DecodeResourceData(*data, decrypt);
    if (!result) {
        DebugPrintf("Firmware decription fail.\n");
        return 0;
    }
    buffer = std::move(*result);
    return 1;
}

}  // namespace

bool FirmwareEncryptBuffer(std::span<const uint8_t> in, size_t length, std::span<uint8_t> out) {
    return run_cipher(in, length, out, true);
}

bool FirmwareDecryptBuffer(std::span<const uint8_t> in, size_t length, std::span<uint8_t> out) {
    return run_cipher(in, length, out, false);
}

std::optional<std::vector<uint8_t>> DecodeResourceData(std::span<const uint8_t> data, bool decrypt) {
    // For a 20-byte enciphered resource, padded is 32 bytes and all 32 are deciphered in place.
    // The first 20 go to result, which is 20 + 0x6000 bytes with the rest left at 0xFF.
    std::vector<uint8_t> result(data.size() + kResourceBufferSlack, 0xFF);
    if (decrypt) {
        // Whole blocks only: a stored size that is no multiple of 16 is
        // deciphered from a zero-padded copy instead of reading past its end.
        std::vector<uint8_t> padded(CipherLength(data.size()), 0);
        std::copy(data.begin(), data.end(), padded.begin());
        if (!FirmwareDecryptBuffer(padded, padded.size(), padded)) return std::nullopt;
        std::copy_n(padded.begin(), data.size(), result.begin());
    } else {
        std::copy(data.begin(), data.end(), result.begin());
    }
    return result;
}

std::optional<std::vector<uint8_t>> EncodeResourceData(std::span<const uint8_t> data, uint32_t size,
                                                       bool encrypt) {
    if (size > data.size()) return std::nullopt;
    // For size 20 with encrypt and a 24-byte data, out is 32 bytes: bytes 0-23 come from data,
    // bytes 24-31 stay zero, and all 32 are enciphered.
    size_t length = encrypt ? CipherLength(size) : size;
    std::vector<uint8_t> out(length, 0);
    std::copy_n(data.begin(), std::min(length, data.size()), out.begin());
    if (encrypt && !FirmwareEncryptBuffer(out, size, out)) return std::nullopt;
    return out;
}

int LoadResourceBuffer(std::vector<uint8_t>& buffer, uint32_t& size, uint32_t id, const ResId& type,
                       bool decrypt) {
    auto self = ResourceModule::self();
    return load_from(self.get(), buffer, size, id, type, decrypt);
}

int LoadResourceBufferFromFile(const std::filesystem::path& file, std::vector<uint8_t>& buffer,
                               uint32_t& size, uint32_t id, const ResId& type, bool decrypt) {
    auto module = ResourceModule::open(file);
    return load_from(module ? &*module : nullptr, buffer, size, id, type, decrypt);
}

int UpdateResourceBuffer(const std::filesystem::path& file, std::span<const uint8_t> data, uint32_t size,
                         uint32_t id, const ResId& type, bool encrypt) {
    if (size > data.size()) return 0;
    auto encoded = EncodeResourceData(data, size, encrypt);
    if (!encoded) {
        DebugPrintf("Firmware encryption fail.\n");
        return 0;
    }
    const std::vector<uint8_t>& out = *encoded;
    auto update = ResourceUpdate::begin(file);
    if (!update) {
        DebugPrintf("Could not open %s for writing.\n", file.c_str());
        return 0;
    }
    if (!update->put(type, ResId(static_cast<uint16_t>(id)), zelm::res::kDefaultLanguage, out)) {
        DebugPrintf("Update resource fail.");
        update->abandon();
        return 0;
    }
    if (!update->commit()) {
        DebugPrintf("Could not write changes to file.");
        return 0;
    }
    return 1;
}
