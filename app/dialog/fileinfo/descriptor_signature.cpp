/*
 * Scans firmware images for the 8-byte device-descriptor signature, reads the vendor, product and
 * device ids that follow a match, and patches the DFU suffix with the chosen ids and CRC. Each
 * search runs from kSignatureSearchStart up to SearchEnd, which keeps the suffix and the 14 bytes
 * from a signature's start inside the image. NextDescriptorSignature uses the same bound, narrowed
 * to kSecondSignatureWindow bytes past the first match. Get16 and Put16 read and write 16-bit
 * values low byte first.
 */
#include "fileinfo/descriptor_signature.h"

#include <algorithm>

namespace tarnwick {

namespace {

bool SignatureAt(std::span<const uint8_t> image, size_t position) {
    // position > size is checked first, so the subtraction after it cannot wrap.
    if (position > image.size() || image.size() - position < kDeviceDescriptorSignature.size()) return false;
    return std::equal(kDeviceDescriptorSignature.begin(), kDeviceDescriptorSignature.end(),
                      image.begin() + static_cast<std::ptrdiff_t>(position));
}

// Positions that are searched: from the start up to the suffix, where the
// descriptor's ids (14 bytes) still lie inside the image.
size_t SearchEnd(std::span<const uint8_t> image) {
    if (image.size() < kDfuSuffixLength) return 0;
    const size_t suffix = image.size() - kDfuSuffixLength;
    // Example: a 0x2000-byte image gives suffix 0x1FF0 and whole 0x1FF3, so positions below 0x1FF0
    // are searched; an image not longer than kSignatureSearchStart is not searched at all.
    const size_t whole = image.size() >= 14 ? image.size() - 14 + 1 : 0;
    return std::min(suffix, whole);
}

void Put16(std::span<uint8_t> image, size_t at, uint16_t value) {
    image[at] = static_cast<uint8_t>(value);
    image[at + 1] = static_cast<uint8_t>(value >> 8);
}

uint16_t Get16(std::span<const uint8_t> image, size_t at) {
    return static_cast<uint16_t>(image[at] | image[at + 1] << 8);
}

}  // namespace

bool SkipsDescriptorSearch(std::span<const uint8_t> image) {
    // The size check guards index 0x100, and it keeps indices 4 and 5 inside the image as well.
    return image.size() > 0x100 && image[0x100] == '9' && image[4] == 0x89 &&
           (image[5] == 0x19 || image[5] == 0x1B);
}

SignatureCount CountDescriptorSignatures(std::span<const uint8_t> image) {
    SignatureCount result;
    const size_t end = SearchEnd(image);
    for (size_t p = kSignatureSearchStart; p < end; ++p) {
        if (!SignatureAt(image, p)) continue;
        ++result.count;
        // first keeps the lowest match, while count goes on past it.
        if (!result.first) result.first = p;
    }
    return result;
}

std::optional<size_t> NextDescriptorSignature(std::span<const uint8_t> image, size_t first) {
    // Example: with first at 0x1200 and a larger SearchEnd, positions 0x1201 through 0x1300 are
    // tried.
    const size_t end = std::min(SearchEnd(image), first + kSecondSignatureWindow + 1);
    for (size_t p = first + 1; p < end; ++p) {
        if (SignatureAt(image, p)) return p;
    }
    return std::nullopt;
}

std::optional<DescriptorIds> ReadDescriptorIds(std::span<const uint8_t> image, size_t position) {
    // The same ordered check as in SignatureAt keeps position + 14 from wrapping.
    if (position > image.size() || image.size() - position < 14) return std::nullopt;
    return DescriptorIds{Get16(image, position + 8), Get16(image, position + 10),
                         Get16(image, position + 12)};
}

bool WriteSuffixIds(std::span<uint8_t> image, const DescriptorIds& ids) {
    if (image.size() < kDfuSuffixLength) return false;
    const size_t n = image.size();
    Put16(image, n - 16, ids.bcd);
    Put16(image, n - 14, ids.pid);
    Put16(image, n - 12, ids.vid);
    return true;
}

bool WriteSuffixCrc(std::span<uint8_t> image, uint32_t crc) {
    if (image.size() < kDfuSuffixLength) return false;
    const size_t n = image.size();
    // Example: crc 0x11223344 puts 44 33 22 11 into bytes n-4 through n-1.
    for (size_t i = 0; i < 4; ++i) image[n - 4 + i] = static_cast<uint8_t>(crc >> (8 * i));
    return true;
}

}  // namespace tarnwick
