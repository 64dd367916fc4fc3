/*
 * Writes an uploaded block through dfu_file_write_crc and counts its bytes only after the write
 * succeeded.
 */
#include "transfer/upload_block.h"

#include <libusb-1.0/libusb.h>

#include <climits>

#include "file/dfu_file.h"

int dfu_append_upload_block(int fd, const uint8_t* block, int n, int64_t* received) {
    if (*received + n > INT32_MAX) return LIBUSB_ERROR_OVERFLOW;
    bool written = true;
    dfu_file_write_crc(fd, 0, block, static_cast<uint32_t>(n), &written);
    if (!written) return LIBUSB_ERROR_IO;
    *received += n;
    return 0;
}
