// Firmware images with their DFU suffix and vendor prefixes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zelm_dfu.h"

// One loaded firmware image. The payload to program is the image without
// prefix and suffix: total_size - prefix_size - suffix_size bytes at prefix_size.
struct DfuFile {
    std::string name;            // file name; "-" means standard input
    std::vector<uint8_t> image;  // the whole loaded data, prefix and suffix included
    int32_t total_size = 0;
    int32_t prefix_size = 0;    // 0, 8 or 16
    int32_t suffix_size = 0;    // the suffix's bLength, 0 when none was found
    uint32_t load_address = 0;  // TI Stellaris prefix address in bytes
    int32_t prefix_type = 0;    // 0 none, 1 TI Stellaris, 2 NXP LPC
    uint32_t dwCRC = 0;
    uint16_t bcdDFU = 0;
    uint16_t idVendor = 0xFFFF;
    uint16_t idProduct = 0xFFFF;
    uint16_t bcdDevice = 0xFFFF;
};

// Suffix modes of the loaders.
enum DfuSuffixMode : int {
    DFU_SUFFIX_NONE = 0,      // no suffix wanted
    DFU_SUFFIX_NEEDED = 1,    // a valid suffix is required
    DFU_SUFFIX_OPTIONAL = 2,  // a missing suffix only warns (still DFU_ERR_FILE_UNUSABLE)
};

enum DfuPrefixType : int {
    DFU_PREFIX_NONE = 0,
    DFU_PREFIX_TI_STELLARIS = 1,  // 8 bytes
    DFU_PREFIX_NXP_LPC = 2,       // 16 bytes, unencrypted
};

constexpr int32_t kDfuSuffixLength = 16;
constexpr int32_t kDfuMaxFileSize = 0x1000000;  // 16 MiB

// The payload bounds of a loaded record (prefix and suffix cut off).
inline const uint8_t* dfu_payload(const DfuFile& f) { return f.image.data() + f.prefix_size; }
inline int32_t dfu_payload_size(const DfuFile& f) { return f.total_size - f.prefix_size - f.suffix_size; }

// Clears everything but the name: no image, no prefix or suffix, ids 0xFFFF.
inline void dfu_file_reset(DfuFile* file) {
    std::string name = std::move(file->name);
    *file = DfuFile{};
    file->name = std::move(name);
}

// Loads file->name ("-" reads standard input and forces DFU_SUFFIX_OPTIONAL)
// and checks its suffix. Files above 16 MiB are refused. A big-endian word 0 at
// image bytes 0x2128..0x212B (the user code attribute) turns the suffix check
// to DFU_SUFFIX_NONE for this load; an image too short to hold it has none.
// Result: DFU_OK loaded; DFU_ERR_FILE_UNUSABLE size, read, memory or suffix
// failure; DFU_ERR_FILE_OPEN cannot open. The record is reset first; on
// DFU_ERR_FILE_UNUSABLE it keeps the ids that were read.
int dfu_load_file(DfuFile* file, int suffix_mode);

// Copies size bytes into a fresh image and checks them like dfu_load_file (no
// user code attribute). In rewrite mode an image carrying the suffix signature
// skips the CRC check: byte 63 becomes the parameter header's checksum (0x78
// XOR bytes 0..57, or 0..61 when byte 2 is '>'), the ids and bcdDFU come from
// the suffix and the suffix size is 16; result DFU_OK, no file is written.
// context is the calling library context (may be NULL).
int dfu_load_buffer(DfuFile* file, const void* data, uint32_t size, int suffix_mode, DFU_Context* context,
                    bool rewrite);

// Writes the payload with a fresh 16-byte suffix (the record's ids and
// bcdDFU) to file->name; the prefix is not written.
// Result: DFU_OK written; DFU_ERR_FILE_UNUSABLE the record's sizes do not fit
// its image; DFU_ERR_OUTPUT_FILE the file cannot be created or a write fell
// short.
int dfu_store_file(const DfuFile* file);

// Writes length bytes to fd and returns crc with them folded in. A write that
// fails or falls short logs "Could not write %d bytes to file %d" and sets
// *ok to false when ok is given (it is never set to true).
uint32_t dfu_file_write_crc(int fd, uint32_t crc, const uint8_t* data, uint32_t length, bool* ok = nullptr);

// Fills prefix size, type and load address from the image. A prefix that
// would leave no room for itself before the suffix is not one.
void parse_dfu_prefix(DfuFile* file);
