/*
 * Keeps the flash as a byte vector that starts erased, every byte 0xFF. Read, write and erase each
 * check their range with inside() first, so a range past the end fails without touching a byte.
 * The constructor puts the parameter sector in the last 4 KiB.
 */
#include "sim/flash.h"

#include <algorithm>

namespace sim {

Flash::Flash(uint32_t size) : bytes_(size, 0xFF) {
    // A 1 MiB flash gives offset 0xFF000. Below one sector the offset keeps its default and only
    // the size shrinks to the flash size.
    if (size >= kSectorSize) parameter_offset = size - kSectorSize;
    parameter_size = std::min(size, kSectorSize);
}

namespace {

// Subtracts in 64 bits instead of adding offset + n, so nothing can wrap. n = 0 at offset == size
// passes.
bool inside(uint64_t offset, uint64_t n, uint64_t size) { return offset <= size && n <= size - offset; }

}  // namespace

std::optional<std::vector<uint8_t>> Flash::read(uint32_t offset, uint32_t n) const {
    if (!inside(offset, n, bytes_.size())) return std::nullopt;
    return std::vector<uint8_t>(bytes_.begin() + offset, bytes_.begin() + offset + n);
}

bool Flash::write(uint32_t offset, std::span<const uint8_t> data) {
    if (!inside(offset, data.size(), bytes_.size())) return false;
    std::copy(data.begin(), data.end(), bytes_.begin() + offset);
    return true;
}

bool Flash::erase(uint32_t offset, uint32_t n) {
    if (!inside(offset, n, bytes_.size())) return false;
    std::fill_n(bytes_.begin() + offset, n, 0xFF);
    return true;
}

}  // namespace sim
