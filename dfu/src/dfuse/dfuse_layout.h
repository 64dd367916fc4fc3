// The DfuSe memory layout that a device describes in the name of its DFU
// alternate setting, e.g. "@Internal Flash  /0x08000000/04*016Kg,01*064Kg".
#pragma once

#include <cstdint>
#include <vector>

#include "usb/dfu_interface.h"

// MemSegment::memtype bits
constexpr uint32_t DFUSE_READABLE = 1;
constexpr uint32_t DFUSE_ERASABLE = 2;
constexpr uint32_t DFUSE_WRITEABLE = 4;

struct MemSegment {
    uint32_t start = 0;
    uint32_t end = 0;       // last byte, inclusive
    uint32_t pagesize = 0;  // a power of two
    uint32_t memtype = 0;   // DFUSE_* bits

    bool operator==(const MemSegment&) const = default;
};

// The segments in text order; empty when the text cannot be parsed.
using MemLayout = std::vector<MemSegment>;

// Parses the layout text. Segments with no valid type, a page count or page
// size of 0, a page size that is not a power of two, or an extent beyond
// the 32-bit address space are left out (a segment with a bad size also
// ends its address block, whose later addresses are then unknown).
// Logs through the library-wide sink; prints the name to standard output.
MemLayout parse_memory_layout(const char* intf_name);

// The segment holding address, or nullptr.
const MemSegment* find_segment(const MemLayout& layout, uint32_t address);

// The start of the page of a segment that holds address.
inline uint32_t dfuse_page_start(const MemSegment& seg, uint32_t address) {
    return address & ~(seg.pagesize - 1);
}

// Corrects the internal-flash segment of a device that reports a wrong page
// size and count; its part number (the serial text) gives the flash size.
void fixup_dfuse_layout(const DfuInterface* dif, MemLayout* layout);
