// Heap allocation that reports its failure through the library-wide log sink.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "system/deleters.h"

// Returns a block from malloc, or NULL after logging
// "Cannot allocate memory of size %d bytes" (function name "dfu_malloc").
// The caller frees it with free(), or holds it in a DfuBuffer.
void* dfu_malloc(uint32_t size);

using DfuBuffer = zelm::sys::FreePtr<uint8_t[]>;

// Resizes bytes to size with the same failure report; false when the memory
// cannot be had (bytes is then left as it was).
bool dfu_alloc_bytes(std::vector<uint8_t>& bytes, size_t size);
