// Heap allocation that reports its failure through the library-wide log sink.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

// Returns a block from malloc, or NULL after logging
// "Cannot allocate memory of size %d bytes" (function name "dfu_malloc").
// The caller frees it with free(), or holds it in a DfuBuffer.
void* dfu_malloc(uint32_t size);

struct DfuFree {
    void operator()(void* p) const { std::free(p); }
};
using DfuBuffer = std::unique_ptr<uint8_t[], DfuFree>;

// Resizes bytes to size with the same failure report; false when the memory
// cannot be had (bytes is then left as it was).
bool dfu_alloc_bytes(std::vector<uint8_t>& bytes, size_t size);
