// The version record that the build appends to programs, with arbitrary
// text: parsing, and the VerQueryValue stand-in over what was parsed.
//
// Checks: a record that parses, written out again line by line, parses to
// the same information; the translation query gives 4 bytes; every string
// value is found under the record's string block (its translation, or
// 040904B0 without one) and under no other.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "version/version.h"

using namespace zelm::version;

namespace {

std::string four(const std::array<uint16_t, 4>& v) {
    return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
           std::to_string(v[3]);
}

std::string block_text(uint32_t block) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X", block);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto info = parse_version_record({data, size});
    if (!info) return 0;

    std::string text = "FixedFileVersion=" + four(info->file_version) + "\n";
    text += "FixedProductVersion=" + four(info->product_version) + "\n";
    for (const auto& [key, value] : info->strings) text += key + "=" + value + "\n";
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const auto again = parse_version_record(bytes);
    if (!again || again->file_version != info->file_version ||
        again->product_version != info->product_version || again->strings != info->strings)
        std::abort();

    uint32_t block = 0x040904B0;
    if (const auto translation = query_value(*info, "\\VarFileInfo\\Translation")) {
        if (translation->size() != 4) std::abort();
        const auto* t = reinterpret_cast<const uint8_t*>(translation->data());
        block = uint32_t(t[0] | t[1] << 8) << 16 | uint32_t(t[2] | t[3] << 8);
    }
    for (const auto& [key, value] : info->strings) {
        if (key.empty() || key == "Translation") continue;
        if (query_value(*info, "\\StringFileInfo\\" + block_text(block) + "\\" + key) != value) std::abort();
        if (query_value(*info, "\\StringFileInfo\\" + block_text(block ^ 1) + "\\" + key)) std::abort();
    }
    return 0;
}
