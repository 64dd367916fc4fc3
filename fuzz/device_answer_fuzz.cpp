// Parsers of device answers and device path texts: descriptor lists, the
// functional descriptor, string descriptor texts, the vendor information
// block and the device-id matcher. The first byte picks the parser.
#include <cstddef>
#include <cstdint>
#include <string>

#include "usb/device_path.h"
#include "usb/probe.h"
#include "usb/usb_descriptors.h"
#include "vendor/vendor_transport.h"

namespace {
void sink(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t which = data[0];
    const uint8_t* p = data + 1;
    const int n = static_cast<int>(size - 1);
    switch (which % 4) {
        case 0: {
            uint8_t out[9];
            int got = find_descriptor(p, n, 0x21, out, sink);
            if (got > 0) {
                DfuFunctionalDescriptor d = parse_functional_descriptor(out, got);
                if (d.bLength > got) __builtin_trap();
            }
            break;
        }
        case 1: {
            std::string text = narrow_utf16le(p, n);
            if (text.size() > 254) __builtin_trap();
            break;
        }
        case 2:
            qvit_capabilities_from_block(p, n);
            break;
        case 3: {
            // instance id and interface path, split at the first NUL
            std::string all(reinterpret_cast<const char*>(p), n);
            size_t cut = all.find('\0');
            std::string a = all.substr(0, cut);
            std::string b = cut == std::string::npos ? std::string() : all.substr(cut + 1);
            match_device_path_ids(a.c_str(), b.c_str());
            break;
        }
    }
    return 0;
}
