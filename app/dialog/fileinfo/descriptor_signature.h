// Firmware images that carry two USB device descriptors: finding the
// descriptors, reading their ids and writing the chosen ids into the DFU
// suffix. Every read and write stays inside the image.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarnwick {

// bLength 18, type 1, bcdUSB 0x0210, class 0xEF, subclass 2, protocol 1,
// max packet 64; idVendor, idProduct and bcdDevice follow at +8, +10, +12.
inline constexpr std::array<uint8_t, 8> kDeviceDescriptorSignature = {0x12, 0x01, 0x10, 0x02,
                                                                      0xEF, 0x02, 0x01, 0x40};
// Where the search starts, and how far after the first descriptor the
// second one is looked for.
inline constexpr size_t kSignatureSearchStart = 0x1000;
inline constexpr size_t kSecondSignatureWindow = 256;
inline constexpr size_t kDfuSuffixLength = 16;

struct DescriptorIds {
    uint16_t vid = 0, pid = 0, bcd = 0;
};

struct SignatureCount {
    // 1 + the descriptors found (the count starts at 1): more than 2 means
    // the image carries two or more.
    size_t count = 1;
    std::optional<size_t> first;
};

// Images of the family that carries its own descriptor handling (byte 0x100
// '9', byte 4 0x89, byte 5 0x19 or 0x1B) are not searched when they come
// from a file.
bool SkipsDescriptorSearch(std::span<const uint8_t> image);

// Descriptors whose ids lie inside the image, from kSignatureSearchStart up
// to the DFU suffix.
SignatureCount CountDescriptorSignatures(std::span<const uint8_t> image);

// The next descriptor after `first`, at most kSecondSignatureWindow bytes on.
std::optional<size_t> NextDescriptorSignature(std::span<const uint8_t> image, size_t first);

// The ids of the descriptor at `position`; nullopt when they would lie past
// the end.
std::optional<DescriptorIds> ReadDescriptorIds(std::span<const uint8_t> image, size_t position);

// Writes bcdDevice, idProduct and idVendor (little-endian) at length - 16,
// - 14 and - 12. False when the image is shorter than a suffix.
bool WriteSuffixIds(std::span<uint8_t> image, const DescriptorIds& ids);
// Writes the suffix CRC little-endian into the last 4 bytes.
bool WriteSuffixCrc(std::span<uint8_t> image, uint32_t crc);

}  // namespace tarnwick
