/*
 * Writes a record's payload back out with a new suffix. Every byte written passes through the CRC,
 * so the last four bytes hold the CRC of the payload plus the 12-byte suffix head.
 */
#include "system/file_trust.h"

#include "core/log.h"
#include "file/dfu_crc.h"
#include "file/dfu_file.h"
#include "file/dfu_file_io.h"
#include "file/dfu_suffix.h"

uint32_t dfu_file_write_crc(int fd, uint32_t crc, const uint8_t* data, uint32_t length, bool* ok) {
    if (!zelm::sys::write_all(fd, data, length)) {
        dfu_report_errno();
        DFU_LOG_AS(dfu_global_log_sink(), "dfu_file_write_crc", "Could not write %d bytes to file %d",
                   static_cast<int>(length), fd);
        // ok is only ever cleared. The CRC is still computed and returned, so the later writes go
        // ahead and only the final result reports the failure.
        if (ok) *ok = false;
    }
    return dfu_crc32(crc, data, length);
}

int dfu_store_file(const DfuFile* file) {
    if (!file) return DFU_ERR_FILE_UNUSABLE;
    // Refuses sizes that would point the payload outside the loaded image.
    if (file->prefix_size < 0 || file->suffix_size < 0 || dfu_payload_size(*file) < 0 ||
        file->image.size() < static_cast<size_t>(file->total_size))
        return DFU_ERR_FILE_UNUSABLE;

    zelm::sys::UniqueFd fd = zelm::sys::open_for_writing(file->name);
    if (!fd.valid()) {
        dfu_report_errno();
        DFU_LOG_AS(dfu_global_log_sink(), "dfu_store_file", "Could not open file %s for writing",
                   file->name.c_str());
        return DFU_ERR_OUTPUT_FILE;
    }
    bool ok = true;
    uint32_t crc = dfu_file_write_crc(fd.get(), kDfuCrcInit, dfu_payload(*file),
                                      static_cast<uint32_t>(dfu_payload_size(*file)), &ok);
    uint8_t head[12];
    dfu_build_suffix_head(*file, head);
    crc = dfu_file_write_crc(fd.get(), crc, head, sizeof head, &ok);
    // The register is stored little-endian as it stands, without final inversion, which matches
    // what dfu_check_suffix compares against.
    uint8_t tail[4] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
    dfu_file_write_crc(fd.get(), crc, tail, sizeof tail, &ok);
    // Closing the descriptor can report a delayed write error, and that counts as a failure too.
    if (!fd.reset()) {
        dfu_report_errno();
        ok = false;
    }
    return ok ? DFU_OK : DFU_ERR_OUTPUT_FILE;
}
