// The CRC-32 of the DFU suffix: reflected polynomial 0xEDB88320, the register
// starts at 0xFFFFFFFF and is kept as it stands (no final inversion).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kDfuCrcInit = 0xFFFFFFFFu;

// Folds length bytes into crc and returns the new register.
uint32_t dfu_crc32(uint32_t crc, const uint8_t* data, size_t length);
