// The resource manifest of the host tool zelm_rescat with arbitrary text.
// A "file:" source reads as the text of its path (a path holding "missing"
// cannot be read).
//
// Checks: a manifest is read or refused with a ManifestError, nothing else
// escapes; every resource has valid ids and comes from a later line than
// the one before; gathered string-table blocks decode and encode back to
// themselves; the resources go into a table that encodes and decodes back
// to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "resources/manifest.h"
#include "resources/resources.h"

using namespace zelm::res;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const auto read_file = [](const std::filesystem::path& path) {
        const std::string text = path.string();
        if (text.find("missing") != std::string::npos) throw ManifestError{"cannot read " + text};
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    std::vector<ManifestResource> resources;
    try {
        resources = read_manifest(in, "/base", read_file);
    } catch (const ManifestError& e) {
        if (e.text.empty()) std::abort();
        return 0;
    }

    ResourceTable table;
    size_t last_line = 0;
    bool strings = false;
    for (const auto& r : resources) {
        if (!r.type.valid() || !r.name.valid()) std::abort();
        if (r.line == 0) {
            strings = true;
            const auto block = decode_string_block(r.data);
            if (r.type != ResId(RT_STRING) || !r.name.is_int() || !block ||
                encode_string_block(*block) != r.data)
                std::abort();
        } else if (strings || r.line <= last_line) {
            std::abort();  // string blocks come last; lines in order
        } else {
            last_line = r.line;
        }
        if (!table.put(r.type, r.name, r.language, r.data)) std::abort();
    }
    const auto bytes = table.encode();
    const auto again = ResourceTable::decode(bytes);
    if (!again || again->encode() != bytes) std::abort();
    return 0;
}
