/*
 * Copies the fixed-size instance record to and from raw WM_COPYDATA bytes.
 */
#include "instance_record.h"

#include <cstring>

std::optional<InstanceRecord> DecodeInstanceRecord(std::span<const uint8_t> bytes) {
    // Any other length is refused, and memcpy avoids reading the record through a misaligned byte
    // buffer.
    if (bytes.size() != sizeof(InstanceRecord)) return std::nullopt;
    InstanceRecord r;
    std::memcpy(&r, bytes.data(), sizeof r);
    return r;
}

std::vector<uint8_t> EncodeInstanceRecord(const InstanceRecord& record) {
    std::vector<uint8_t> out(sizeof record);
    std::memcpy(out.data(), &record, sizeof record);
    return out;
}
