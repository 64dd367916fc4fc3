// A CFU device's answers as the library reads them: its report descriptor
// (the CFU top-level collection among the node's collections, and the
// report ids of the update usages in it), the version feature report, the
// offer response and the content responses of an update.
//
// Input: a little-endian u16 descriptor length and the descriptor, then
// reports, each a length byte and that many bytes: the version report, the
// offer response, then content responses. Each lies in a heap block of
// exactly its size.
//
// Checks: a report id is taken from a value field of the CFU collection
// itself, never from a same-numbered usage of another collection; the
// version report's fields give its 13 bytes back; a response is decoded
// only when it has 17 bytes and the wanted id, and gives its bytes back; an
// offer counts as accepted only with status 1 or 4; the content exchange
// confirms a packet only with a response of its sequence number and status
// 0, and a non-zero status ends it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "cfu/cfu_reports.h"
#include "cfu/cfu_state.h"
#include "hid/hid.h"

namespace {

using zelm::hid::ReportDescriptorInfo;

void put24(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 3; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
void put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// The entry's report id, looked up in the CFU collection's view, must
// belong to a value field of its type and usage declared inside the node's
// CFU collection (index `cfu` in descriptor order).
void check_lookup(const ReportDescriptorInfo& node, size_t cfu, const ReportDescriptorInfo& collection,
                  CfuUsageEntry& entry) {
    const auto id = FindCfuReportId(collection, entry);
    if (!id) return;
    bool inside = false;
    for (const auto& v : node.value_caps) {
        inside = inside || (v.top_level_collection == cfu && v.report_type == entry.type &&
                            v.report_id == *id && v.usage_min <= entry.usage && entry.usage <= v.usage_max);
    }
    if (!inside) std::abort();
    entry.report_id = *id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t descriptor_size = std::min<size_t>(data[0] | data[1] << 8, size - 2);
    const std::vector<uint8_t> descriptor(data + 2, data + 2 + descriptor_size);
    std::vector<std::vector<uint8_t>> reports;
    for (size_t at = 2 + descriptor_size; at < size;) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        reports.emplace_back(data + at + 1, data + at + 1 + n);
        at += 1 + n;
    }

    CfuIds ids;
    if (const auto node = zelm::hid::parse_report_descriptor(descriptor)) {
        size_t cfu = 0;
        while (cfu < node->collections.size() && !(node->collections[cfu].usage_page == kCfuUsagePage &&
                                                   node->collections[cfu].usage == kCfuCollectionUsage))
            ++cfu;
        const auto collection = node->top_level_collection(kCfuUsagePage, kCfuCollectionUsage);
        if (collection.has_value() != (cfu < node->collections.size())) std::abort();
        if (collection) {
            for (CfuUsageEntry* e :
                 {&ids.version, &ids.offer_response, &ids.content_response, &ids.offer, &ids.content})
                check_lookup(*node, cfu, *collection, *e);
        }
    }

    size_t next = 0;
    if (next < reports.size() && reports[next].size() >= kCfuVersionReportBytes) {
        const auto& r = reports[next];
        const CfuVersionFields v = DecodeCfuVersionReport(
            std::span<const uint8_t, kCfuVersionReportBytes>(r.data(), kCfuVersionReportBytes));
        std::vector<uint8_t> back(kCfuVersionReportBytes);
        back[0] = v.report_id;
        put32(back, 1, v.header);
        back[5] = v.major;
        back[6] = static_cast<uint8_t>(v.minor);
        back[7] = static_cast<uint8_t>(v.minor >> 8);
        back[8] = v.build;
        put32(back, 9, v.property);
        if (!std::equal(back.begin(), back.end(), r.begin())) std::abort();
    }
    ++next;

    if (next < reports.size()) {
        const auto& r = reports[next];
        const auto offer = DecodeCfuOfferResponse(r, ids.offer_response.report_id);
        if (offer.has_value() != (r.size() >= kCfuResponseBytes && r[0] == ids.offer_response.report_id))
            std::abort();
        if (offer) {
            std::vector<uint8_t> back(kCfuResponseBytes);
            back[0] = offer->report_id;
            put24(back, 1, offer->reserved0);
            back[4] = offer->token;
            put32(back, 5, offer->reserved1);
            back[9] = offer->reject_reason;
            put24(back, 10, offer->reserved2);
            back[13] = offer->status;
            put24(back, 14, offer->reserved3);
            if (!std::equal(back.begin(), back.end(), r.begin())) std::abort();
            if (offer->accepted() != (r[13] == 1 || r[13] == 4)) std::abort();
        }
    }
    ++next;

    // The content exchange: packets 0, 1, ... each waiting for its response.
    uint16_t sequence = 0;
    for (; next < reports.size(); ++next) {
        const auto& r = reports[next];
        const auto response = DecodeCfuContentResponse(r, ids.content_response.report_id);
        if (response.has_value() != (r.size() >= kCfuResponseBytes && r[0] == ids.content_response.report_id))
            std::abort();
        if (!response) continue;  // another report: the wait goes on
        if (response->sequence != uint16_t(r[1] | r[2] << 8) || response->status != r[5]) std::abort();
        if (response->status != 0) break;  // the update fails
        if (response->sequence == sequence) ++sequence;
    }
    return 0;
}
