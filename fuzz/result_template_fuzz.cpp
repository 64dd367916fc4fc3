// The result template compiler with arbitrary text: parsing ends at the end
// of the text, and the literal parts with the tokens' names in braces give
// the template back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "results/result_file.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<int32_t> tokens;
    const CompiledTemplate t = CompileResultTemplate(text, tokens);
    size_t token_count = 0, length = 0;
    for (const auto& part : t.parts) {
        if (const auto* literal = std::get_if<std::string>(&part)) {
            length += literal->size();
        } else {
            const auto id = std::get<ResultToken>(part);
            if (id < 0 || id > kTokSecond || tokens.at(token_count++) != id) std::abort();
            length += 2;  // at least the braces
        }
    }
    if (token_count != tokens.size() || length > text.size()) std::abort();
    return 0;
}
