/*
 * Reads and builds the 16-byte DFU suffix at the end of an image. dfu_check_suffix finds it with
 * suffix_start and computes the CRC over everything before the CRC field. It then checks the
 * signature and reads the ids and the stored CRC, and takes bcdDFU and the length only on a CRC
 * match. dfu_build_suffix_head writes the same layout for dfu_store_file, which appends the CRC
 * itself.
 */
#include "file/dfu_suffix.h"

#include "core/log.h"
#include "file/dfu_crc.h"

namespace {

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The suffix's first byte, or NULL when the image cannot hold one.
const uint8_t* suffix_start(const DfuFile& file) {
    // A total_size larger than the buffer also counts as having no suffix, so no read goes past
    // the image.
    if (file.total_size < kDfuSuffixLength || file.image.size() < static_cast<size_t>(file.total_size))
        return nullptr;
    return file.image.data() + file.total_size - kDfuSuffixLength;
}

}  // namespace

bool dfu_has_suffix_signature(const DfuFile& file) {
    const uint8_t* s = suffix_start(file);
    return s && s[dfu_suffix::kSignature] == 'U' && s[dfu_suffix::kSignature + 1] == 'F' &&
           s[dfu_suffix::kSignature + 2] == 'D';
}

int dfu_check_suffix(DfuFile* file, int suffix_mode, const char* function) {
    DFU_LogCallback sink = dfu_global_log_sink();
    const char* error = nullptr;
    const uint8_t* s = suffix_start(*file);
    if (!s) {
        error = "File too short for DFU suffix";
    } else {
        // The CRC covers total_size - 4 bytes: the prefix, the payload and the first 12 suffix
        // bytes.
        uint32_t crc = dfu_crc32(kDfuCrcInit, file->image.data(), static_cast<size_t>(file->total_size) - 4);
        if (!dfu_has_suffix_signature(*file)) {
            error = "Invalid DFU suffix signature";
        } else {
            // The ids are filled before the CRC comparison. This is why a CRC failure still leaves
            // the ids that were read.
            file->idVendor = le16(s + dfu_suffix::kIdVendor);
            file->idProduct = le16(s + dfu_suffix::kIdProduct);
            file->bcdDevice = le16(s + dfu_suffix::kBcdDevice);
            file->dwCRC = le32(s + dfu_suffix::kCrc);
            if (file->dwCRC != crc) {
                error = "DFU suffix CRC does not match";
            } else {
                file->bcdDFU = le16(s + dfu_suffix::kBcdDFU);
                // bLength decides how much is cut off the end. For example, with total 100 and
                // length 20, the payload ends at byte 80.
                int length = s[dfu_suffix::kLength];
                // A length outside 16..total would cut the payload wrongly.
                if (length < kDfuSuffixLength) {
                    DFU_LOG_AS(sink, function, "Unsupported DFU suffix length %d", length);
                    return DFU_ERR_FILE_UNUSABLE;
                }
                if (length > file->total_size) {
                    DFU_LOG_AS(sink, function, "Invalid DFU suffix length %d", length);
                    return DFU_ERR_FILE_UNUSABLE;
                }
                file->suffix_size = length;
                // With DFU_SUFFIX_NONE a valid suffix still returns DFU_OK, but a warning is
                // logged.
                if (suffix_mode == DFU_SUFFIX_NONE)
                    DFU_LOG_AS(sink, function,
                               "Please remove existing DFU suffix before adding a new one.\n");
                return DFU_OK;
            }
        }
    }
    // With DFU_SUFFIX_NONE a failed check logs nothing and still returns DFU_ERR_FILE_UNUSABLE.
    if (suffix_mode == DFU_SUFFIX_NEEDED) {
        DFU_LOG_AS(sink, function, "%s", error);
        DFU_LOG_AS(sink, function, "Valid DFU suffix needed");
    } else if (suffix_mode == DFU_SUFFIX_OPTIONAL) {
        DFU_LOG_AS(sink, function, "Warning: %s", error);
        DFU_LOG_AS(sink, function, "A valid DFU suffix will be required in a future release!!!");
    }
    return DFU_ERR_FILE_UNUSABLE;
}

// Fills bytes 0..11 at the dfu_suffix offsets. The CRC bytes 12..15 are left to the caller,
// because the CRC must include these bytes.
void dfu_build_suffix_head(const DfuFile& file, uint8_t out[12]) {
    auto put16 = [&](int at, uint16_t v) {
        out[at] = uint8_t(v);
        out[at + 1] = uint8_t(v >> 8);
    };
    put16(dfu_suffix::kBcdDevice, file.bcdDevice);
    put16(dfu_suffix::kIdProduct, file.idProduct);
    put16(dfu_suffix::kIdVendor, file.idVendor);
    put16(dfu_suffix::kBcdDFU, file.bcdDFU);
    out[dfu_suffix::kSignature] = 'U';
    out[dfu_suffix::kSignature + 1] = 'F';
    out[dfu_suffix::kSignature + 2] = 'D';
    out[dfu_suffix::kLength] = kDfuSuffixLength;
}
