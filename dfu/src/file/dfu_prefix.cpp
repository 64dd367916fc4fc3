/*
 * Detects a vendor prefix at the start of the image. TI Stellaris needs bytes 0..1 to be 01 00 and
 * the length word at bytes 4..7 to equal exactly the bytes between the 8-byte prefix and the
 * suffix. NXP LPC is recognised from masked bytes 0..1 only.
 */
#include "file/dfu_file.h"

void parse_dfu_prefix(DfuFile* file) {
    file->prefix_size = 0;
    file->prefix_type = DFU_PREFIX_NONE;
    file->load_address = 0;
    if (file->total_size < 8 || file->image.size() < static_cast<size_t>(file->total_size)) return;
    const uint8_t* p = file->image.data();
    // Room for a prefix: the image without its suffix.
    int64_t room = int64_t(file->total_size) - file->suffix_size;
    uint32_t length = uint32_t(p[4]) | uint32_t(p[5]) << 8 | uint32_t(p[6]) << 16 | uint32_t(p[7]) << 24;
    if (p[0] == 0x01 && p[1] == 0x00 && room >= 8 && int64_t(length) == room - 8) {
        file->prefix_size = 8;
        file->prefix_type = DFU_PREFIX_TI_STELLARIS;
        // Bytes 2..3 give the address in KiB; for example, 0x0010 gives 16384.
        file->load_address = uint32_t(p[2] | p[3] << 8) * 1024;
    } else if ((p[0] & 0x3F) == 0x1A && (p[1] & 0x3F) == 0x3F && room >= 16) {
        file->prefix_size = 16;
        file->prefix_type = DFU_PREFIX_NXP_LPC;
    }
}
