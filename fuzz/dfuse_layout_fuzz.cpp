// The DfuSe memory-layout text (a device's alternate-setting name) and the
// DfuSe options text, with arbitrary input. Every segment must be a whole
// number of power-of-two pages inside the 32-bit address space.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dfuse/dfuse_layout.h"
#include "dfuse/dfuse_options.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The parser prints the interface name to standard output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // cut at a NUL, as a C text

    const MemLayout layout = parse_memory_layout(text.c_str());
    for (const MemSegment& s : layout) {
        const uint64_t extent = uint64_t(s.end) - s.start + 1;
        if (s.end < s.start || s.pagesize == 0 || (s.pagesize & (s.pagesize - 1)) != 0 ||
            extent % s.pagesize != 0 || s.memtype > 7) {
            std::abort();
        }
        const MemSegment* found = find_segment(layout, s.end);
        if (!found || found->start > s.end || found->end < s.end) std::abort();
    }

    DfuseOptions options;
    dfuse_parse_options(text.c_str(), &options);
    return 0;
}
