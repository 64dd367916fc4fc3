// The CFU device's answers as the library reads them (pure): the version
// feature report, the offer response and the content response, and the
// report ids of the update usages in a top-level collection's caps.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "cfu/cfu_state.h"
#include "hid/hid.h"

// Both responses: the report id and 16 bytes.
inline constexpr size_t kCfuResponseBytes = 17;

// The first 13 bytes of the version feature report (little-endian fields).
struct CfuVersionFields {
    uint8_t report_id = 0;
    uint32_t header = 0;    // bytes 1 to 4
    uint8_t major = 0;      // byte 5
    uint16_t minor = 0;     // bytes 6 and 7
    uint8_t build = 0;      // byte 8
    uint32_t property = 0;  // bytes 9 to 12
};
CfuVersionFields DecodeCfuVersionReport(std::span<const uint8_t, kCfuVersionReportBytes> report);

struct CfuOfferResponse {
    uint8_t report_id = 0;
    uint32_t reserved0 = 0;     // bytes 1 to 3
    uint8_t token = 0;          // byte 4
    uint32_t reserved1 = 0;     // bytes 5 to 8
    uint8_t reject_reason = 0;  // byte 9
    uint32_t reserved2 = 0;     // bytes 10 to 12
    uint8_t status = 0;         // byte 13
    uint32_t reserved3 = 0;     // bytes 14 to 16

    // FIRMWARE_UPDATE_OFFER_ACCEPT or FIRMWARE_UPDATE_OFFER_COMMAND_READY.
    bool accepted() const { return status == 1 || status == 4; }
};
// An input report that answers the offer: at least 17 bytes and the offer
// response's report id; nullopt for any other report.
std::optional<CfuOfferResponse> DecodeCfuOfferResponse(std::span<const uint8_t> report, uint8_t report_id);

struct CfuContentResponse {
    uint8_t report_id = 0;
    uint16_t sequence = 0;  // bytes 1 and 2: the content report it answers
    uint8_t status = 0;     // byte 5: 0 success
};
// An input report that answers a content report: at least 17 bytes and the
// content response's report id; nullopt for any other report.
std::optional<CfuContentResponse> DecodeCfuContentResponse(std::span<const uint8_t> report,
                                                           uint8_t report_id);

// The report id of the entry's usage and type in one top-level collection's
// value caps (any usage page); nullopt when the collection has none.
std::optional<uint8_t> FindCfuReportId(const zelm::hid::ReportDescriptorInfo& collection,
                                       const CfuUsageEntry& entry);
