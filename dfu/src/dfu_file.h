// Firmware images with their DFU suffix and vendor prefixes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One loaded firmware image. The payload to program is the image without
// prefix and suffix: total_size - prefix_size - suffix_size bytes at prefix_size.
struct DfuFile {
    std::string name;              // file name; "-" means standard input
    std::vector<uint8_t> image;    // the whole loaded data, prefix and suffix included
    int32_t total_size = 0;
    int32_t prefix_size = 0;       // 0, 8 or 16
    int32_t suffix_size = 0;       // the suffix's bLength, 0 when none was found
    uint32_t load_address = 0;     // TI Stellaris prefix address in bytes
    int32_t prefix_type = 0;       // 0 none, 1 TI Stellaris, 2 NXP LPC
    uint32_t dwCRC = 0;
    uint16_t bcdDFU = 0;
    uint16_t idVendor = 0xFFFF;
    uint16_t idProduct = 0xFFFF;
    uint16_t bcdDevice = 0xFFFF;
};
