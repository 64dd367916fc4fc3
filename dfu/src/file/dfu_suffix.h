// The 16-byte DFU suffix: its check against a loaded image and its bytes.
#pragma once

#include <cstdint>

#include "file/dfu_file.h"

// Offsets inside the suffix (little-endian fields).
namespace dfu_suffix {
constexpr int kBcdDevice = 0;
constexpr int kIdProduct = 2;
constexpr int kIdVendor = 4;
constexpr int kBcdDFU = 6;
constexpr int kSignature = 8;  // "UFD"
constexpr int kLength = 11;
constexpr int kCrc = 12;
}  // namespace dfu_suffix

// True when the image ends in the "UFD" signature of a suffix.
bool dfu_has_suffix_signature(const DfuFile& file);

// Checks the suffix at the end of file->image and fills the record's suffix
// fields; logs as function. Result DFU_OK or DFU_ERR_FILE_UNUSABLE.
int dfu_check_suffix(DfuFile* file, int suffix_mode, const char* function);

// The first 12 suffix bytes for the record's ids and bcdDFU (length 16).
void dfu_build_suffix_head(const DfuFile& file, uint8_t out[12]);
