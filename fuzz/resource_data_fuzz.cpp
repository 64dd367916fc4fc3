// The enciphered-resource store's encoding with arbitrary data: what the
// writer stores for a size and what the loader makes of stored bytes,
// enciphered or not, of any size (not only whole blocks).
//
// Input: a control byte (bit 0 enciphered), a little-endian u16 size (cut to
// the data), then the data (at most 512 bytes: the padding depends only on
// the size modulo 16). The stored bytes are also loaded as found, so
// sizes that are no multiple of 16 reach the loader's padding.
//
// Checks: the loader's buffer is the size plus the 0xFF slack; the writer
// stores the size (rounded up to whole blocks when enciphered, with the pad
// taken from the data where it holds it); loading what it stored gives the
// data back, pad included.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "resource_store.h"

namespace {

void check_loaded(const std::vector<uint8_t>& buffer, size_t size) {
    if (buffer.size() != size + kResourceBufferSlack) std::abort();
    if (!std::all_of(buffer.begin() + static_cast<std::ptrdiff_t>(size), buffer.end(),
                     [](uint8_t b) { return b == 0xFF; }))
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const bool encrypt = data[0] & 1;
    const std::vector<uint8_t> bytes(data + 3, data + std::min<size_t>(size, 3 + 512));
    const uint32_t wanted = static_cast<uint32_t>(std::min<size_t>(data[1] | data[2] << 8, bytes.size()));

    // The stored bytes as found, whatever their size.
    const auto found = DecodeResourceData(bytes, encrypt);
    if (!found) std::abort();
    check_loaded(*found, bytes.size());
    if (!encrypt && !std::equal(bytes.begin(), bytes.end(), found->begin())) std::abort();

    const auto stored = EncodeResourceData(bytes, wanted, encrypt);
    if (!stored || stored->size() != (encrypt ? CipherLength(wanted) : wanted)) std::abort();
    const auto loaded = DecodeResourceData(*stored, encrypt);
    if (!loaded) std::abort();
    check_loaded(*loaded, stored->size());
    for (size_t i = 0; i < stored->size(); ++i) {
        const uint8_t expected = i < bytes.size() ? bytes[i] : 0;
        if ((*loaded)[i] != expected) std::abort();
    }
    if (EncodeResourceData(bytes, static_cast<uint32_t>(bytes.size() + 1), encrypt)) std::abort();
    return 0;
}
