// The DfuSe file: a prefix, targets (one per alternate setting) and their
// elements (address, size, data), all little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/results.h"

constexpr size_t kDfusePrefixSize = 11;
constexpr size_t kDfuseTargetPrefixSize = 274;
constexpr size_t kDfuseElementHeaderSize = 8;
constexpr size_t kDfuseTargetNameSize = 255;

struct DfuseElement {
    uint32_t address = 0;
    uint32_t size = 0;
    size_t offset = 0;  // of the data in the payload
};

struct DfuseTarget {
    uint8_t alternate = 0;
    bool named = false;
    std::string name;  // up to the first NUL of the 255-byte field
    uint32_t size = 0;
    std::vector<DfuseElement> elements;
};

struct DfuseImage {
    uint8_t version = 0;
    uint32_t image_size = 0;  // as stored, not checked
    std::vector<DfuseTarget> targets;
    size_t leftover = 0;  // payload bytes after the last element
};

// Parses the whole payload; every element's data lies inside it. Result: 0, or
// kDfuErrInvalid with the reason in *error ("No valid DfuSe signature", "File
// too small for element size", ...).
int dfuse_parse_file(const uint8_t* data, size_t size, DfuseImage* image, std::string* error);
