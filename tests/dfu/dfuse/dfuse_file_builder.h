// Builds DfuSe files for tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "file/dfu_file.h"

// One element of a target: its load address and the bytes loaded there.
struct ElementSpec {
    uint32_t address;
    std::vector<uint8_t> data;
};

struct TargetSpec {
    uint8_t alt;
    std::string name;  // empty: no name; 255 characters: no terminator
    std::vector<ElementSpec> elements;
};

// Appends x little-endian, lowest byte first; every four-byte field of the built file goes through
// here.
inline void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// The DfuSe payload (no DFU suffix).
inline std::vector<uint8_t> dfuse_file(const std::vector<TargetSpec>& targets) {
    // Header of 11 bytes: signature, version byte 1, a four-byte field written as 0, and the
    // target count in one byte.
    std::vector<uint8_t> f = {'D', 'f', 'u', 'S', 'e', 1};
    put32(f, 0);
    f.push_back(uint8_t(targets.size()));
    for (const TargetSpec& t : targets) {
        const char sig[] = "Target";
        f.insert(f.end(), sig, sig + 6);
        f.push_back(t.alt);
        // The named flag is 1 only for a non-empty name; the name field is always 255 bytes,
        // zero-padded, and a 255-character name fills it with no terminator.
        put32(f, t.name.empty() ? 0 : 1);
        std::vector<uint8_t> name(255, 0);
        std::memcpy(name.data(), t.name.data(), std::min<size_t>(t.name.size(), 255));
        f.insert(f.end(), name.begin(), name.end());
        uint32_t size = 0;
        // Target size counts each element's 8-byte header (address and size) plus its data, e.g.
        // elements of 3 and 2 bytes give 8 + 3 + 8 + 2 = 21.
        for (const auto& e : t.elements) size += 8 + uint32_t(e.data.size());
        put32(f, size);
        put32(f, uint32_t(t.elements.size()));
        for (const auto& e : t.elements) {
            put32(f, e.address);
            put32(f, uint32_t(e.data.size()));
            f.insert(f.end(), e.data.begin(), e.data.end());
        }
    }
    return f;
}

// A loaded record of the payload with a DfuSe suffix (bcdDFU 0x011A).
inline DfuFile dfuse_record(const std::vector<uint8_t>& payload) {
    DfuFile f;
    // The payload is copied and the 16 suffix bytes appended; total_size counts both, and
    // suffix_size marks the last 16 bytes as the suffix.
    f.image = payload;
    const uint8_t suffix[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x1A, 0x01,
                                'U',  'F',  'D',  16,   0,    0,    0,    0};
    f.image.insert(f.image.end(), std::begin(suffix), std::end(suffix));
    f.total_size = static_cast<int32_t>(f.image.size());
    f.suffix_size = 16;
    f.bcdDFU = 0x011A;
    return f;
}
