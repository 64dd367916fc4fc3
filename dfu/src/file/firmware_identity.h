// A firmware image's identity: the version and code size read from the image
// itself, by chip family (byte 2), and the records that carry them with the
// DFU suffix's ids.
#pragma once

#include <cstddef>
#include <cstdint>

#include "file/dfu_file.h"
#include "zelm_dfu.h"

struct FirmwareIdentity {
    uint32_t version = 0;    // 16 bits, or up to 24 for VersionWidth::Wide
    uint32_t code_size = 0;  // bytes
};

// The version as each record holds it: DFU_FirmwareInfo's 16 bits or
// DFU_FirmwareInfo2's up to 24 (which reads one more header byte).
enum class VersionWidth { Narrow, Wide };

// Reads the identity of image (length bytes, without the DFU suffix).
// Families 'A' and '>': the version at 8338 and the code size at 8492.
// A '9' image (byte 256 '9', bytes 4-5 0x89 0x1B): the version at 257 and
// the size from bytes 0-1. Any other: the partition table at 517 with its
// two code headers. Every field is read only inside the image: a read that
// would fall outside gives version 0 and code size 0.
FirmwareIdentity dfu_firmware_identity(const uint8_t* image, size_t length,
                                       VersionWidth width = VersionWidth::Wide);

// Fills the record from a loaded file: CRC, bcdDFU and ids from its suffix,
// version and code size from its image without the suffix.
void dfu_fill_firmware_info(const DfuFile& file, DFU_FirmwareInfo* info);
void dfu_fill_firmware_info2(const DfuFile& file, DFU_FirmwareInfo2* info);
