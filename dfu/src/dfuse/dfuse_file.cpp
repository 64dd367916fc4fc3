/*
 * Parses a DfuSe file held in memory into a DfuseImage without copying any payload bytes. Each
 * element records only the offset of its data. A single position, pos, walks the prefix, then each
 * target's 274-byte prefix, then that target's 8-byte element headers and data. Every read is
 * checked against size - pos, and the first failure stores its reason and returns kDfuErrInvalid,
 * leaving the partly built image in place.
 */
#include "dfuse/dfuse_file.h"

#include <cstring>

#include "core/results.h"

namespace {

// Little-endian: the bytes 78 56 34 12 give 0x12345678.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::string cannot_read(size_t want, size_t have) {
    return "Corrupt DfuSe file: Cannot read " + std::to_string(want) + " bytes from " + std::to_string(have) +
           " bytes";
}

}  // namespace

int dfuse_parse_file(const uint8_t* data, size_t size, DfuseImage* image, std::string* error) {
    *image = DfuseImage{};
    auto fail = [&](std::string reason) {
        *error = std::move(reason);
        return kDfuErrInvalid;
    };
    // Null data counts as empty, so it fails the prefix check with "from 0 bytes".
    if (!data) size = 0;
    if (size < kDfusePrefixSize) return fail(cannot_read(kDfusePrefixSize, size));
    if (std::memcmp(data, "DfuSe", 5) != 0) return fail("No valid DfuSe signature");
    image->version = data[5];
    if (image->version != 1)
        return fail("DFU format revision " + std::to_string(image->version) + " not supported");
    image->image_size = le32(data + 6);
    // The target count is a single byte, so there are at most 255 targets.
    const unsigned targets = data[10];

    size_t pos = kDfusePrefixSize;
    for (unsigned t = 0; t < targets; ++t) {
        // pos never passes size, because every advance is checked first, so this subtraction
        // cannot wrap.
        if (size - pos < kDfuseTargetPrefixSize) return fail(cannot_read(kDfuseTargetPrefixSize, size - pos));
        const uint8_t* p = data + pos;
        if (std::memcmp(p, "Target", 6) != 0) return fail("No valid target signature");
        DfuseTarget target;
        target.alternate = p[6];
        target.named = le32(p + 7) != 0;
        const char* name = reinterpret_cast<const char*>(p + 11);
        // The name field occupies bytes 11 to 265 of the target prefix, and strnlen keeps the name
        // within its 255 bytes even when the field has no NUL.
        target.name.assign(name, strnlen(name, kDfuseTargetNameSize));
        target.size = le32(p + 266);
        const uint32_t elements = le32(p + 270);
        pos += kDfuseTargetPrefixSize;

        for (uint32_t e = 0; e < elements; ++e) {
            if (size - pos < kDfuseElementHeaderSize) {
                return fail(cannot_read(kDfuseElementHeaderSize, size - pos));
            }
            DfuseElement element;
            element.address = le32(data + pos);
            element.size = le32(data + pos + 4);
            pos += kDfuseElementHeaderSize;
            // The comparison is written against size - pos so that pos + element.size cannot
            // overflow.
            if (element.size > size - pos) return fail("File too small for element size");
            element.offset = pos;
            pos += element.size;
            target.elements.push_back(element);
        }
        image->targets.push_back(std::move(target));
    }
    // This is the count of bytes after the last element of the last target, which the parser
    // itself does not read.
    image->leftover = size - pos;
    return 0;
}
