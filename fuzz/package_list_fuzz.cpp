// The package list reader with arbitrary deciphered bytes: the first byte
// picks the record size; nothing is read or stored out of bounds and only
// whole records are kept.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "package/package_resources.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const size_t record_words = 4 + (data[0] & 1);
    std::array<uint16_t, kPackageTableWords> table{};
    const ParsedList parsed =
        ParsePackageList(std::span<const uint8_t>(data + 1, size - 1), record_words, table);
    if (parsed.words % record_words != 0 || parsed.words > table.size()) std::abort();
    if (parsed.status != ListStatus::Ok && parsed.words != 0) std::abort();
    return 0;
}
