// The builder's readers of its copy's resources with arbitrary bytes: the
// string block that the tool title is spliced into, and a list resource.
// Nothing is read out of bounds; a spliced block decodes with the title as
// entry 12 and keeps the bytes around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "package/id_list.h"
#include "package/title_resource.h"
#include "resources/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> input(data, size);
    const std::u16string title = u"Fuzzed title";
    auto block = zelm::builder::BuildTitleBlock(input, title);
    if (block) {
        auto entries = zelm::res::decode_string_block(*block);
        if (!entries || (*entries)[12] != title) std::abort();
    }
    auto words = zelm::builder::DecodeIdList(input, zelm::builder::kWordTableSize);
    if (words && !words->empty() &&
        (words->size() > zelm::builder::kWordTableSize || 12 + 2 * words->size() > size))
        std::abort();
    return 0;
}
