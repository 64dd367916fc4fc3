// The log line builder with arbitrary texts.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/log.h"

namespace {
void sink(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    dfu_log_printf(sink, "fuzz", 1, "%s", text.c_str());
    return 0;
}
