/*
 * Reads CFU payload files made of fixed-size records: a 4-byte little-endian address, a length
 * byte, then data. CheckCfuPayload walks a whole file and requires record n to sit at n *
 * kCfuRecordDataBytes with a length from 1 to kCfuRecordDataBytes. ReadPayloadRecord reads one
 * record at a time into a content report. OpenCfuFile opens only what open_regular accepts.
 */
#include "cfu/cfu_payload.h"

#include <array>

#include "system/file_trust.h"
#include "utilities.h"
#include "zelm_dfu.h"

namespace {

// Bytes 10 00 00 00 give 16.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Reads one whole record; false when the stream ends inside it.
bool read_record(std::istream& in, std::array<uint8_t, kCfuRecordBytes>& record) {
    in.read(reinterpret_cast<char*>(record.data()), record.size());
    return in.gcount() == static_cast<std::streamsize>(record.size());
}

bool length_ok(uint8_t length) { return length >= 1 && length <= kCfuRecordDataBytes; }

}  // namespace

std::ifstream OpenCfuFile(const std::string& path) {
    std::ifstream stream;
    const zelm::sys::UniqueFd fd = zelm::sys::open_regular(path);
    // The stream opens the very file that was checked, not the name again.
    if (fd) stream.open(zelm::sys::descriptor_path(fd.get()), std::ios::binary);
    return stream;
}

PayloadRead ReadPayloadRecord(std::istream& payload, std::span<uint8_t, kCfuContentReportBytes> content,
                              uint32_t& address) {
    // The end is reported only at a record boundary; a partial record falls through to malformed.
    if (payload.peek() == std::istream::traits_type::eof()) {
        DebugPrintf("Stream reached the end of file\n");
        return PayloadRead::end;
    }
    std::array<uint8_t, kCfuRecordBytes> record;
    if (!read_record(payload, record) || !length_ok(record[4])) return PayloadRead::malformed;
    address = le32(record.data());
    // The content report takes the length at byte 2, the address at bytes 5 to 8 and the data from
    // byte 9; record byte 4, the length, is not copied again.
    content[2] = record[4];
    std::copy(record.begin(), record.begin() + 4, content.begin() + 5);
    std::copy(record.begin() + 5, record.end(), content.begin() + 9);
    return PayloadRead::record;
}

int CheckCfuPayload(std::istream& payload, uint64_t size) {
    if (size == 0 || size % kCfuRecordBytes != 0) return DFU_ERR_FILE;
    const uint64_t count = size / kCfuRecordBytes;
    std::array<uint8_t, kCfuRecordBytes> record;
    for (uint64_t n = 0; n < count; ++n) {
        if (!read_record(payload, record)) return DFU_ERR_FILE;
        // With records of 4 data bytes, the third record (n = 2) must carry address 8 whatever its
        // own length byte says.
        if (le32(record.data()) != n * kCfuRecordDataBytes || !length_ok(record[4])) return DFU_ERR_FILE;
    }
    return 0;
}
