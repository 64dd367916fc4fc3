// The resource table reader with arbitrary file tails and tables: trailer,
// table decoding, lookup, enumeration, string blocks and re-encoding.
// Checks: a decoded table holds no more data than the bytes it came from
// (entries never share data), finds every entry it enumerates and encodes
// back to a table that decodes to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "resources/resources.h"

using namespace zelm::res;

namespace {

void exercise(const ResourceTable& table, size_t table_size) {
    uint64_t data_total = 0;
    for (const auto& e : table.entries()) data_total += e.data.size();
    if (data_total > table_size) std::abort();
    for (const auto& type : table.types()) {
        for (const auto& name : table.names(type)) {
            for (uint16_t lang : table.languages(type, name))
                if (!table.find(type, name, lang)) std::abort();
            const auto* e = table.find(type, name);
            if (!e) std::abort();
            if (type == ResId(RT_STRING)) (void)decode_string_block(e->data);
        }
    }
    auto again = ResourceTable::decode(table.encode());
    if (!again || again->encode() != table.encode()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> input(data, size);
    // As a whole file: a table located by its trailer.
    TableLocation where;
    if (read_trailer(input, size, where) == TrailerState::Valid) {
        if (where.offset + where.size + kTrailerSize != size) std::abort();
        if (auto t = ResourceTable::decode(input.subspan(where.offset, where.size))) exercise(*t, where.size);
    }
    // As a bare table.
    if (auto t = ResourceTable::decode(input)) exercise(*t, size);
    (void)decode_string_block(input);
    (void)utf16_to_utf8(utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(data), size)));
    return 0;
}
