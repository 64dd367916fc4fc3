// String-table blocks (16 UTF-16LE entries, each led by its u16 length)
// with arbitrary bytes, and the UTF-8 text of their entries.
//
// Checks: a block that decodes encodes back to the bytes it was read from
// (any bytes after them are not part of it); an entry's text converted to
// UTF-8 and back is unchanged unless it held a lone surrogate.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "resources/resources.h"

using namespace zelm::res;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto block = decode_string_block({data, size});
    if (!block) return 0;
    const std::vector<uint8_t> bytes = encode_string_block(*block);
    if (bytes.size() > size || !std::equal(bytes.begin(), bytes.end(), data)) std::abort();
    for (const auto& entry : *block) {
        bool lone = false;
        for (size_t i = 0; i < entry.size(); ++i) {
            const char16_t c = entry[i];
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < entry.size() && entry[i + 1] >= 0xDC00 &&
                entry[i + 1] <= 0xDFFF)
                ++i;
            else if (c >= 0xD800 && c <= 0xDFFF)
                lone = true;
        }
        if (!lone && utf8_to_utf16(utf16_to_utf8(entry)) != entry) std::abort();
    }
    return 0;
}
