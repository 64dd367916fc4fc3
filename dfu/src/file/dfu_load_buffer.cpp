#include <cstring>

#include "core/dfu_malloc.h"
#include "file/dfu_file.h"
#include "file/dfu_suffix.h"

namespace {

// The parameter header's checksum byte and the bytes it covers, by family.
constexpr size_t kChecksumByte = 63;
constexpr size_t kFamilyByte = 2;

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Rewrite mode: the image is a parameter download whose last bytes carry a
// suffix signature; refresh its header checksum and take the suffix ids.
void rewrite_parameter_image(DfuFile* file) {
    uint8_t* image = file->image.data();
    if (static_cast<size_t>(file->total_size) > kChecksumByte) {
        size_t covered = image[kFamilyByte] == '>' ? 62 : 58;
        uint8_t sum = 0x78;
        for (size_t i = 0; i < covered; ++i) sum ^= image[i];
        image[kChecksumByte] = sum;
    }
    const uint8_t* s = image + file->total_size - kDfuSuffixLength;
    file->bcdDFU = le16(s + dfu_suffix::kBcdDFU);
    file->idVendor = le16(s + dfu_suffix::kIdVendor);
    file->idProduct = le16(s + dfu_suffix::kIdProduct);
    file->bcdDevice = le16(s + dfu_suffix::kBcdDevice);
    file->suffix_size = kDfuSuffixLength;
}

}  // namespace

int dfu_load_buffer(DfuFile* file, const void* data, uint32_t size, int suffix_mode, DFU_Context* /*context*/,
                    bool rewrite) {
    if (!file) return DFU_ERR_FILE_UNUSABLE;
    dfu_file_reset(file);
    if ((!data && size) || size > static_cast<uint32_t>(INT32_MAX)) return DFU_ERR_FILE_UNUSABLE;
    if (!dfu_alloc_bytes(file->image, size)) return DFU_ERR_FILE_UNUSABLE;
    if (size) std::memcpy(file->image.data(), data, size);
    file->total_size = static_cast<int32_t>(size);

    int result;
    if (rewrite && dfu_has_suffix_signature(*file)) {
        rewrite_parameter_image(file);
        result = DFU_OK;
    } else {
        result = dfu_check_suffix(file, suffix_mode, "dfu_load_buffer");
    }
    parse_dfu_prefix(file);
    return result;
}
