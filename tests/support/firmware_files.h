// Firmware files made for the tests of simulated cameras.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// bytes[i] = i * 7 + seed
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 3);

// A firmware image the simulated camera recognises: "SIMF", the release
// (little-endian), then `payload` pattern bytes.
std::vector<uint8_t> firmware_image(uint16_t release, size_t payload, uint8_t seed = 3);

// image followed by a DFU suffix with these ids and a valid CRC.
std::vector<uint8_t> with_suffix(std::vector<uint8_t> image, uint16_t vendor, uint16_t product,
                                 uint16_t bcd_device = 0x0100, uint16_t bcd_dfu = 0x0100);

// The suffix's CRC: reflected CRC-32 from 0xFFFFFFFF without final inversion.
uint32_t dfu_suffix_crc(const uint8_t* data, size_t n);
