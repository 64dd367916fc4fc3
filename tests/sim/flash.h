// The camera's memory as tests and later handlers see it: the serial flash
// (code image and parameter sector) and the chip registers. Every access is
// bounds-checked: an access outside the flash fails (false / empty) and
// changes nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

namespace sim {

class Flash {
public:
    static constexpr uint32_t kDefaultSize = 1u << 20;  // 8 Mbit
    static constexpr uint32_t kSectorSize = 4096;

    explicit Flash(uint32_t size = kDefaultSize);

    uint32_t size() const { return static_cast<uint32_t>(bytes_.size()); }
    std::span<const uint8_t> bytes() const { return bytes_; }

    // [offset, offset + n) must lie inside the flash.
    std::optional<std::vector<uint8_t>> read(uint32_t offset, uint32_t n) const;
    bool write(uint32_t offset, std::span<const uint8_t> data);  // overwrites
    bool erase(uint32_t offset, uint32_t n);                     // sets 0xFF

    // The parameter sector: where it lies in the flash.
    uint32_t parameter_offset = kDefaultSize - kSectorSize;
    uint32_t parameter_size = kSectorSize;

    // Chip registers (16-bit address, 8-bit value; unset reads 0).
    std::map<uint16_t, uint8_t> registers;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace sim
