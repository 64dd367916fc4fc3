/*
 * Reads a firmware image's identity from memory. It checks that the last 16 bytes of the first
 * `length` bytes carry the suffix signature, then takes BCD, PID and VID from the suffix as
 * little-endian words. The sub-version comes from the update library's record, or from a
 * big-endian word in the image when the library refuses. `out` is written only on success.
 */
#include "package/firmware_identity.h"

#include "utilities.h"
#include "zelm_dfu.h"

namespace zelm::builder {

namespace {

constexpr size_t kSuffixSize = 16;
constexpr uint8_t kLoadBufferInfoMode = 4;

uint16_t le16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }

}  // namespace

int LoadBufferInfo(FirmwareIdentity& out, std::span<const uint8_t> image, size_t length) {
    // The bounds keep the suffix inside the span, and keep `length` within 32 bits for the library
    // call.
    if (length < kSuffixSize || length > image.size() || length > UINT32_MAX) return 0;
    const auto suffix = image.subspan(length - kSuffixSize, kSuffixSize);
    // Example: with length 100 the suffix is bytes 84..99, and the signature sits at 92..94 with
    // its size byte at 95.
    if (suffix[8] != 'U' || suffix[9] != 'F' || suffix[10] != 'D' || suffix[11] != kSuffixSize) return 0;
    DebugPrintf("DFU Firmware\n");
    FirmwareIdentity id;
    id.bcd = le16(suffix, 0);
    id.pid = le16(suffix, 2);
    id.vid = le16(suffix, 4);

    DFU_Handle handle{};
    uint8_t mode = kLoadBufferInfoMode;
    int result = 0;
    DFU_FirmwareInfo info{};
    DFU_Extension(&handle, "load_buffer_info", &mode, &result, &info, static_cast<const void*>(image.data()),
                  static_cast<unsigned>(length));
    if (result != 0) {
        const size_t at = kImageSubVersionOffset;
        // This fallback is big-endian, unlike the suffix words.
        id.sub = length >= at + 2 ? static_cast<uint16_t>(image[at] << 8 | image[at + 1]) : 0;
    } else {
        id.sub = info.version;
    }
    out = id;
    return 1;
}

}  // namespace zelm::builder
