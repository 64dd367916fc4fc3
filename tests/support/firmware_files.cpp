/*
 * Builds byte buffers for simulated-camera firmware tests. pattern gives predictable payload
 * bytes, firmware_image puts the "SIMF" magic and a little-endian release in front of them, and
 * with_suffix appends a 16-byte DFU suffix whose CRC covers everything before it.
 */
#include "support/firmware_files.h"

namespace {

void put16(std::vector<uint8_t>& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // Example with seed 3: the bytes are 3, 10, 17, ... and wrap modulo 256, so i = 37 gives 262,
    // stored as 6.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

std::vector<uint8_t> firmware_image(uint16_t release, size_t payload, uint8_t seed) {
    std::vector<uint8_t> image = {'S', 'I', 'M', 'F'};
    put16(image, release);
    const std::vector<uint8_t> body = pattern(payload, seed);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

uint32_t dfu_suffix_crc(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        // Bitwise reflected CRC-32 with polynomial 0xEDB88320; the result is returned without the
        // usual final inversion.
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

std::vector<uint8_t> with_suffix(std::vector<uint8_t> image, uint16_t vendor, uint16_t product,
                                 uint16_t bcd_device, uint16_t bcd_dfu) {
    // Fields go in suffix order, each little-endian: bcdDevice, idProduct, idVendor, bcdDFU, then
    // "UFD" and the length byte 16. The CRC is computed over the image plus these 12 bytes, and
    // its 4 bytes complete the 16.
    put16(image, bcd_device);
    put16(image, product);
    put16(image, vendor);
    put16(image, bcd_dfu);
    image.insert(image.end(), {'U', 'F', 'D', 16});
    const uint32_t crc = dfu_suffix_crc(image.data(), image.size());
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return image;
}
