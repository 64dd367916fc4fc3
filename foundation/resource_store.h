// The enciphered-resource store: the cipher routines for package data and
// the loaders and writer that move it between memory and the resources of a
// program file. Package data is enciphered with CRijndael (AES-192, CBC,
// all-zero IV, kSharedCipherKey), each buffer on its own chain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

#include "resources/resources.h"

// Bytes of 0xFF that follow a loaded resource in the loader's buffer.
inline constexpr size_t kResourceBufferSlack = 0x6000;

// A length rounded up to whole 16-byte cipher blocks.
inline constexpr size_t CipherLength(size_t length) { return (length + 15) / 16 * 16; }

// Enciphers / deciphers CipherLength(length) bytes from in to out (in and
// out may be the same buffer). False when either buffer holds fewer bytes
// than that or the cipher cannot be set up.
bool FirmwareEncryptBuffer(std::span<const uint8_t> in, size_t length, std::span<uint8_t> out);
bool FirmwareDecryptBuffer(std::span<const uint8_t> in, size_t length, std::span<uint8_t> out);

// The loader's buffer for a stored resource: its bytes (deciphered from a
// zero-padded copy of whole blocks when asked; the size stays the stored
// size) followed by kResourceBufferSlack bytes of 0xFF. nullopt when the
// cipher cannot run.
std::optional<std::vector<uint8_t>> DecodeResourceData(std::span<const uint8_t> data, bool decrypt);

// What the writer stores for size bytes of data: the bytes, or with encrypt
// CipherLength(size) bytes enciphered, their pad taken from data where it
// holds them and zeros beyond. nullopt when size exceeds data or the cipher
// cannot run.
std::optional<std::vector<uint8_t>> EncodeResourceData(std::span<const uint8_t> data, uint32_t size,
                                                       bool encrypt);

// Loads resource (id, type) of the running program. On success returns 1,
// size = the resource's size and buffer = size + kResourceBufferSlack bytes:
// the resource (deciphered when asked) followed by 0xFF. Only the low 16 bits
// of id count. Returns 0 when it fails: a missing or empty resource leaves
// buffer as it was; a failure after the resource was found leaves it empty.
// An enciphered resource whose size is not a whole number of blocks is
// deciphered from a zero-padded copy; size stays the stored size.
int LoadResourceBuffer(std::vector<uint8_t>& buffer, uint32_t& size, uint32_t id,
                       const zelm::res::ResId& type, bool decrypt);

// The same with the resources of another program file.
int LoadResourceBufferFromFile(const std::filesystem::path& file, std::vector<uint8_t>& buffer,
                               uint32_t& size, uint32_t id, const zelm::res::ResId& type, bool decrypt);

// Writes size bytes of data as resource (id, type), language 0x400, into the
// program file, in one complete update. With encrypt, the resource is
// CipherLength(size) bytes: the pad bytes after the data are taken from
// `data` where it holds them, zeros beyond. Returns 1 on success, 0 on
// failure (the file is then unchanged); size larger than data is refused.
int UpdateResourceBuffer(const std::filesystem::path& file, std::span<const uint8_t> data, uint32_t size,
                         uint32_t id, const zelm::res::ResId& type, bool encrypt);
