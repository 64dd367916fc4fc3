// The identity of a firmware image held in memory, read through the update
// library's "load_buffer_info" command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zelm::builder {

struct FirmwareIdentity {
    uint16_t vid = 0;
    uint16_t pid = 0;
    uint16_t bcd = 0;
    uint16_t sub = 0;
};

// Where an image that the library cannot identify keeps its sub-version
// (big-endian).
inline constexpr size_t kImageSubVersionOffset = 8338;

// 1 when the first `length` bytes of `image` end in a DFU suffix ("UFD",
// length 16): VID, PID and BCD come from the suffix, SUB from the library's
// firmware record, or from the image at kImageSubVersionOffset when the
// library refuses the image (0 when the image is too short for it). Else 0,
// `out` unchanged. A length beyond the span is refused.
int LoadBufferInfo(FirmwareIdentity& out, std::span<const uint8_t> image, size_t length);

}  // namespace zelm::builder
