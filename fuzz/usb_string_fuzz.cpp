// String descriptors as probing reads them: the LANGID answer, the string
// answer and the text kept of it (narrowed, or raw under the serial quirk).
//
// Input: a control byte (bit 0 raw serial, bits 1-7 the descriptor index),
// the LANGID answer's length byte and bytes, then the string answer (at
// most 255 bytes count, as the transfer's buffer holds). Each answer lies
// in a heap block of exactly its size.
//
// Checks: the copy is at most the limit and the text the answer holds, and
// equals it; the kept text is never empty, holds no NUL, is at most 254
// characters (253 raw), is 7-bit or "?" when narrowed, and is the bytes up
// to the first NUL when raw.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/results.h"
#include "usb/probe.h"
#include "usb/usb_descriptors.h"

namespace {
void sink(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const bool raw = data[0] & 1;
    const uint8_t index = static_cast<uint8_t>(data[0] >> 1);
    const size_t langid_size = std::min<size_t>(data[1], size - 2);
    const std::vector<uint8_t> langid(data + 2, data + 2 + langid_size);
    const std::vector<uint8_t> answer(data + 2 + langid_size, data + std::min(size, 2 + langid_size + 255));

    const int id = decode_langid_answer(langid, sink);
    if (id >= 0 && (langid.size() < 4 || id != (langid[2] | langid[3] << 8))) std::abort();
    if ((id < 0 && id != kDfuErrDescriptor) || id > 0xFFFF) std::abort();

    const int limit = raw ? 253 : 255;
    std::vector<uint8_t> out(static_cast<size_t>(limit));
    const int n = decode_string_answer(answer, index, out.data(), limit, sink);
    if (n > limit || (n < 0 && n != kDfuErrDescriptor)) std::abort();
    if (n >= 0 && (answer.size() < 2 || static_cast<size_t>(n) > answer.size() - 2 ||
                   std::memcmp(out.data(), answer.data() + 2, static_cast<size_t>(n)) != 0))
        std::abort();

    const std::string text = descriptor_text(out.data(), id < 0 ? -1 : n, raw);
    if (text.empty() || text.find('\0') != std::string::npos ||
        text.size() > static_cast<size_t>(raw ? 253 : 254))
        std::abort();
    if (text == "UNKNOWN") return 0;
    if (raw) {
        if (text.size() > static_cast<size_t>(n) || std::memcmp(text.data(), out.data(), text.size()) != 0)
            std::abort();
    } else {
        if (text.size() * 2 > static_cast<size_t>(n)) std::abort();
        for (char c : text)
            if (static_cast<unsigned char>(c) >= 0x80) std::abort();
    }
    return 0;
}
