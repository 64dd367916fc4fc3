/*
 * Decodes the CFU device's answers from raw report bytes. Little-endian helpers read 24- and
 * 32-bit fields at a byte offset, and the version decoder copies fields from fixed offsets. The
 * two response decoders first reject reports that are too short or carry another report id.
 * FindCfuReportId takes the report id of the first value cap that matches an entry's type and
 * usage.
 */
#include "cfu/cfu_reports.h"

namespace {

// Bytes 0x01, 0x02, 0x03 give 0x030201; the third byte is widened to uint32_t before its 16-bit
// shift.
uint32_t le24(std::span<const uint8_t> r, size_t at) {
    return r[at] | r[at + 1] << 8 | static_cast<uint32_t>(r[at + 2]) << 16;
}
uint32_t le32(std::span<const uint8_t> r, size_t at) {
    return le24(r, at) | static_cast<uint32_t>(r[at + 3]) << 24;
}

}  // namespace

CfuVersionFields DecodeCfuVersionReport(std::span<const uint8_t, kCfuVersionReportBytes> r) {
    CfuVersionFields v;
    v.report_id = r[0];
    v.header = le32(r, 1);
    v.major = r[5];
    v.minor = static_cast<uint16_t>(r[6] | r[7] << 8);
    v.build = r[8];
    v.property = le32(r, 9);
    return v;
}

std::optional<CfuOfferResponse> DecodeCfuOfferResponse(std::span<const uint8_t> r, uint8_t report_id) {
    // A report shorter than 17 bytes or with another id is not this response, so callers can skip
    // it and keep waiting.
    if (r.size() < kCfuResponseBytes || r[0] != report_id) return std::nullopt;
    CfuOfferResponse o;
    o.report_id = r[0];
    o.reserved0 = le24(r, 1);
    o.token = r[4];
    o.reserved1 = le32(r, 5);
    o.reject_reason = r[9];
    o.reserved2 = le24(r, 10);
    o.status = r[13];
    o.reserved3 = le24(r, 14);
    return o;
}

std::optional<CfuContentResponse> DecodeCfuContentResponse(std::span<const uint8_t> r, uint8_t report_id) {
    if (r.size() < kCfuResponseBytes || r[0] != report_id) return std::nullopt;
    CfuContentResponse c;
    c.report_id = r[0];
    // The sequence is little-endian in bytes 1 and 2; bytes 3 and 4 are not read.
    c.sequence = static_cast<uint16_t>(r[1] | r[2] << 8);
    c.status = r[5];
    return c;
}

std::optional<uint8_t> FindCfuReportId(const zelm::hid::ReportDescriptorInfo& collection,
                                       const CfuUsageEntry& entry) {
    const auto found = collection.find_value_caps(entry.type, 0, entry.usage);
    if (found.empty()) return std::nullopt;
    // When several caps match, only the first one's report id is used.
    return found.front().report_id;
}
