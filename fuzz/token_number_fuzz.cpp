// The number typed into the builder's "Token?" dialog, with arbitrary text.
//
// Checks: ParseTokenNumber gives what strtoll gives for the text up to its
// first zero byte (base 10, in the C locale), clamped to 32 bits; a text
// that is a formatted 32-bit number reads back as that number.
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "token/token_dialog.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const int32_t parsed = zelm::builder::ParseTokenNumber(text);

    const std::string c_text = text.substr(0, text.find('\0'));
    // A zero byte ends the digits as any other character does.
    if (zelm::builder::ParseTokenNumber(c_text) != parsed) std::abort();
    errno = 0;
    const long long wide = std::strtoll(c_text.c_str(), nullptr, 10);
    const long long clamped = std::min<long long>(
        std::max<long long>(wide, std::numeric_limits<int32_t>::min()), std::numeric_limits<int32_t>::max());
    if (parsed != clamped) std::abort();

    if (size >= 4) {
        int32_t value;
        std::memcpy(&value, data, 4);
        if (zelm::builder::ParseTokenNumber(std::to_string(value)) != value) std::abort();
    }
    return 0;
}
