// The DfuSe file parser with arbitrary payloads: every element it reports
// must lie inside the payload.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "dfuse/dfuse_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> payload(data, data + size);  // exact size for the sanitizer
    DfuseImage image;
    std::string error;
    if (dfuse_parse_file(payload.data(), payload.size(), &image, &error) != 0) {
        if (error.empty()) std::abort();
        return 0;
    }
    for (const DfuseTarget& t : image.targets) {
        if (t.name.size() > kDfuseTargetNameSize) std::abort();
        for (const DfuseElement& e : t.elements) {
            if (e.offset > size || e.size > size - e.offset) std::abort();
        }
    }
    if (image.leftover > size) std::abort();
    volatile uint8_t sink = 0;
    for (const DfuseTarget& t : image.targets)
        for (const DfuseElement& e : t.elements)
            for (uint32_t i = 0; i < e.size; i += 97) sink = sink + payload[e.offset + i];
    return 0;
}
