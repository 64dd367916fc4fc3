/*
 * Drives one CFU firmware update over HID. RunCfuUpdate keeps the system awake, picks an offer
 * file or the built-in offer and times the run. RunProcedure opens the device twice, one handle
 * for the reader thread and one for output reports, and checks that all four update usages are
 * present. It then sends the 17-byte offer report and waits for an accepting offer response. The
 * payload is counted in a first pass, rewound, and sent record by record as 61-byte content
 * reports, each waiting for its matching content response. All responses come from a
 * CfuReportReader through next_report with deadlines.
 */
#include "cfu/cfu_update.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "cfu/cfu_hid.h"
#include "cfu/cfu_payload.h"
#include "cfu/cfu_reader.h"
#include "cfu/cfu_reports.h"
#include "cfu/cfu_state.h"
#include "cfu/cfu_status.h"
#include "system/keep_awake.h"
#include "system/system.h"
#include "system/utf.h"
#include "utilities.h"

// Sent as the 16 offer bytes when no offer file is given; RunProcedure still overwrites bits 7 and
// 6 of its byte 1 with the force flags.
const uint8_t kCfuBuiltInOffer[16] = {0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01,
                                      0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00};

namespace {

// One bound for the whole offer wait, including any reports of other ids that are skipped.
constexpr uint32_t kOfferResponseTimeoutMs = 1000;
// Length of one content wait step; each step that times out prints one dot.
constexpr uint32_t kContentWaitStepMs = 1000;
// The offer report id followed by the 16 offer bytes.
constexpr size_t kOfferReportBytes = 17;

// Content report flags, written to byte 1; a report carrying kFlagNoResponse is sent without
// waiting for a content response.
constexpr uint8_t kFlagFirstBlock = 0x80;
constexpr uint8_t kFlagLastBlock = 0x40;
constexpr uint8_t kFlagNoResponse = 0x02;

uint32_t le24(std::span<const uint8_t> r, size_t at) {
    return r[at] | r[at + 1] << 8 | static_cast<uint32_t>(r[at + 2]) << 16;
}
uint32_t le32(std::span<const uint8_t> r, size_t at) {
    return le24(r, at) | static_cast<uint32_t>(r[at + 3]) << 24;
}

// What differs between the offer-file and the in-memory procedure.
struct Variant {
    bool from_file;
    std::string offer_text;  // the offer path, for messages
    // Minimum percent gain between progress messages: 1.0 for the file variant, 10.0 for the
    // in-memory one.
    double progress_step;
};

// Waits for the offer response, skipping input reports of other ids.
bool WaitForOfferResponse(CfuReportReader& reader, uint8_t report_id, std::vector<uint8_t>& response) {
    // A single deadline for the whole loop, so skipped reports do not extend the wait.
    const zelm::sys::Deadline deadline(kOfferResponseTimeoutMs);
    for (;;) {
        // A timeout and an ended reader are both a failure here.
        if (reader.next_report(response, deadline) != CfuReportReader::Wait::report) return false;
        // On true, response still holds the matching report, which RunProcedure decodes again.
        if (DecodeCfuOfferResponse(response, report_id)) return true;
    }
}

// Offsets include the report id at byte 0, so offer byte n is report byte n + 1; e.g. report byte
// 13 gives protocolRevision from its low nibble and bank from bits 4 and 5.
void PrintOffer(std::span<const uint8_t, kOfferReportBytes> r) {
    DebugPrintf(
        "SetOutputReport for Offer:\nbank: %d\nmilestone: %d\nplatformId: 0x%X\n"
        "protocolRevision: 0x%X\ncompatVariantMask: 0x%X\ncomponentId: 0x%X\n"
        "forceIgnoreVersion: 0x%X\nforceReset: 0x%X\nsegment: 0x%X\ntoken: 0x%X\n",
        (r[13] >> 4) & 0x03, r[14] & 0x0F, r[15] | r[16] << 8, r[13] & 0x0F, le32(r, 9), r[3],
        (r[2] >> 7) & 1, (r[2] >> 6) & 1, r[1], r[4]);
}

void PrintRefusal(const Variant& variant, std::span<const uint8_t> r, const CfuOfferResponse& o) {
    if (variant.from_file)
        DebugPrintf("FW Update not Accepted for %s\n", variant.offer_text.c_str());
    else
        DebugPrintf("FW Update not Accepted for OFFER\n");
    // Only the 17 response bytes are dumped, even when the input report is longer; the decode
    // already guaranteed that many.
    PrintHexDump(r.first(kCfuResponseBytes));
    DebugPrintf(
        "id: %x\nstatus: %s (%d)\nrrCode: %s (%d)\ntoken: %d\nreserved0: 0x%X\n"
        "reserved1: 0x%X\nreserved2: 0x%X\nreserved3: 0x%X\n",
        o.report_id, OfferStatusToString(o.status), o.status, RejectReasonToString(o.reject_reason),
        o.reject_reason, o.token, o.reserved0, o.reserved1, o.reserved2, o.reserved3);
}

// Waits for the content response that answers `sequence`, in steps that
// each print "." when nothing came, at most kCfuContentResponseTimeoutMs.
bool WaitForContentResponse(CfuReportReader& reader, uint8_t report_id, uint16_t sequence,
                            std::span<const uint8_t> content) {
    // The total bound is checked only after a step ends, so the wait can run past it by up to one
    // step.
    const zelm::sys::Deadline total(kCfuContentResponseTimeoutMs);
    for (;;) {
        const zelm::sys::Deadline step(kContentWaitStepMs);
        std::vector<uint8_t> r;
        const auto wait = reader.next_report(r, step);
        // An ended reader cannot deliver any more reports, so give up at once instead of waiting
        // the total out.
        if (wait == CfuReportReader::Wait::reader_ended) break;
        if (wait == CfuReportReader::Wait::timeout) {
            DebugPrintf(".");
        } else if (const auto response = DecodeCfuContentResponse(r, report_id)) {
            // An error status fails the update even when it answers another sequence; the sent
            // content report and the response are dumped.
            if (response->status != 0) {
                DebugPrintf("\nFW Update not Completed due to content response error\n");
                PrintHexDump(content);
                PrintHexDump(std::span<const uint8_t>(r).first(kCfuResponseBytes));
                DebugPrintf("status: %s (%d)\n", ContentResponseToString(response->status), response->status);
                DebugPrintf("sequenceNumber: %d\n", response->sequence);
                return false;
            }
            if (response->sequence == sequence) return true;
            // A success for another sequence is treated as a late answer, and the wait goes on.
            DebugPrintf("\nWaiting for matching ccr to my cr\n");
        }
        if (total.expired()) break;
    }
    DebugPrintf("\nTimeout while waiting for Content Response Report\n");
    return false;
}

int RunProcedure(const Variant& variant, const wchar_t* offer_path, const uint8_t* memory_offer,
                 const wchar_t* payload_path, const wchar_t* device_path, uint8_t force_ignore_version,
                 uint8_t force_reset, CfuProgressCallback progress) {
    const std::string device = zelm::sys::wide_to_utf8(device_path);
    const std::string payload_text = zelm::sys::wide_to_utf8(payload_path);
    // Copied under the lock, so a concurrent SetCfuDeviceIds cannot change the ids partway through
    // the update.
    CfuIds ids;
    {
        CfuState* state = GetCfuState();
        std::lock_guard lock(state->mutex);
        ids = state->ids;
    }

    // The first record is read by the reader thread, the second carries
    // every output report. The reader is declared after both, so it is
    // joined before they close.
    HidDeviceRecord reading;
    HidDeviceRecord writing;
    int error = 0;
    const HidCollection collection{ids.usage_page, ids.usage};
    // A null device path fails before any open; the 0 returned here becomes kCfuFail in
    // RunCfuUpdate.
    if (!device_path || !OpenHidDevice(reading, device, collection, error)) {
        DebugPrintf("INVALID_HANDLE_VALUE while attempting get handle to %s\n", device.c_str());
        return 0;
    }
    // In this order, each looked up (and its miss written) even after a miss.
    int found = GetHidCaps(reading, ids.content);
    found += GetHidCaps(reading, ids.content_response);
    found += GetHidCaps(reading, ids.offer);
    found += GetHidCaps(reading, ids.offer_response);
    // Each GetHidCaps result counts toward found; all four usages are required.
    if (found != 4) {
        DebugPrintf("One or more of the 4 update usages were not found on this device.\n");
        return 0;
    }
    // The response decoders need 17 bytes, so shorter input reports could never match and every
    // wait would only time out.
    if (reading.caps.input_report_byte_length < kCfuResponseBytes) {
        DebugPrintf("Input reports of %u bytes cannot carry a response\n",
                    reading.caps.input_report_byte_length);
        return 0;
    }
    if (!OpenHidDevice(writing, device, collection, error)) {
        DebugPrintf("INVALID_HANDLE_VALUE while attempting get handle to %s\n", device.c_str());
        return 0;
    }
    // Held in an optional so a failed thread start can be caught here. It is declared after
    // reading and writing, so on every return it is joined before they close.
    std::optional<CfuReportReader> reader;
    try {
        reader.emplace(*reading.device, reading.caps.input_report_byte_length);
    } catch (const std::system_error&) {
        DebugPrintf("Failed to create ReadThread\n");
        return 0;
    }

    std::array<uint8_t, kOfferReportBytes> offer_report{};
    DebugPrintf("\n");
    std::array<uint8_t, 16> offer{};
    if (variant.from_file) {
        std::ifstream offer_file;
        // With a null offer_path the stream stays closed, and the error below is reported.
        if (offer_path) offer_file = OpenCfuFile(variant.offer_text);
        if (!offer_file.is_open()) {
            DebugPrintf("Error opening offerPath aborting FW Update using \"%s\"\n",
                        variant.offer_text.c_str());
            return 0;
        }
        // A shorter file leaves the rest of the offer 0.
        offer_file.read(reinterpret_cast<char*>(offer.data()), offer.size());
    } else {
        // memory_offer must hold at least 16 bytes; UpdateWithOffer replaces a null pointer with
        // the built-in offer.
        std::copy_n(memory_offer, offer.size(), offer.begin());
    }
    std::ifstream payload;
    if (payload_path) payload = OpenCfuFile(payload_text);
    if (!payload.is_open()) {
        DebugPrintf("Error opening filepath aborting FW Update: \"%s\"\n", payload_text.c_str());
        return 0;
    }

    // The report id comes first, so the offer is shifted by one byte.
    offer_report[0] = ids.offer.report_id;
    std::copy(offer.begin(), offer.end(), offer_report.begin() + 1);
    // Keeps bits 0 to 5 of offer byte 1 and puts force_ignore_version in bit 7 and force_reset in
    // bit 6; e.g. 0x05 with both flags set becomes 0xC5.
    offer_report[2] = static_cast<uint8_t>((offer_report[2] & 0x3F) | (force_ignore_version & 1) << 7 |
                                           (force_reset & 1) << 6);
    // A failed send is only logged; the procedure still waits for an offer response.
    if (SetOutputReport(writing, offer_report)) {
        PrintOffer(offer_report);
    } else {
        PrintHexDump(offer_report);
        DebugPrintf("SetOutputReport failed with code 0x%08X\n", static_cast<unsigned>(writing.last_error));
    }

    std::vector<uint8_t> response;
    if (!WaitForOfferResponse(*reader, ids.offer_response.report_id, response)) {
        DebugPrintf("Timeout while waiting for Offer Command Response Report\n");
        return 0;
    }
    // Cannot be nullopt, because WaitForOfferResponse returns true only after this same decode
    // succeeded.
    const CfuOfferResponse answer = *DecodeCfuOfferResponse(response, ids.offer_response.report_id);
    // Only status 1 or 4 counts as accepted; anything else prints the refusal and ends the update.
    if (!answer.accepted()) {
        PrintRefusal(variant, response, answer);
        return 0;
    }
    DebugPrintf("FW Update offer accepted for %s\n", variant.offer_text.c_str());

    // The counting pass lets the last-block flag go on the right report, and it aborts on a
    // malformed record before any content is sent.
    std::array<uint8_t, kCfuContentReportBytes> content{};
    uint32_t address = 0;
    uint32_t count = 0;
    for (;;) {
        const PayloadRead r = ReadPayloadRecord(payload, content, address);
        if (r == PayloadRead::end) break;
        if (r == PayloadRead::malformed) {
            DebugPrintf("Payload record %u is incomplete or malformed\n", count + 1);
            return 0;
        }
        ++count;
    }
    // clear() resets the fail and eof bits the counting pass left; seekg does nothing on a failed
    // stream.
    payload.clear();
    payload.seekg(0);
    DebugPrintf("Beginning content packet transfers:\n");

    content.fill(0);
    double last_progress = -1.0;
    double percent = 0.0;
    uint32_t sent = 0;
    uint32_t base = 0;
    uint16_t sequence = 0;
    // Bounded by count, so a payload that grew after counting sends no extra records; one that
    // shrank ends through PayloadRead::end.
    while (sent < count) {
        const PayloadRead r = ReadPayloadRecord(payload, content, address);
        if (r == PayloadRead::end) break;
        if (r == PayloadRead::malformed) {
            DebugPrintf("Payload record %u is incomplete or malformed\n", sent + 1);
            return 0;
        }
        ++sent;
        uint8_t flags = 0;
        // The first record's address becomes the base that later addresses are made relative to;
        // with file addresses of 52 * n the base is 0, so record 3 goes out at 104.
        if (sent == 1) {
            base = address;
            flags = kFlagFirstBlock;
        }
        // With a count of 1, the only report carries both the first and last flags (0xC0).
        if (sent == count) flags |= kFlagLastBlock;
        const uint32_t relative = address - base;
        content[0] = ids.content.report_id;
        content[1] = flags;
        // The sequence goes little-endian into bytes 3 and 4 and wraps after 65535.
        content[3] = static_cast<uint8_t>(sequence);
        content[4] = static_cast<uint8_t>(sequence >> 8);
        // Writes the relative address little-endian into bytes 5 to 8, over the address
        // ReadPayloadRecord put there.
        for (int i = 0; i < 4; ++i) content[5 + i] = static_cast<uint8_t>(relative >> (8 * i));
        if (!SetOutputReport(writing, content)) {
            DebugPrintf("Error occurred on SetOutputReport 0x%X:\n", relative);
            return 0;
        }
        // The next record is sent only after the response with this sequence has arrived.
        if (!(flags & kFlagNoResponse) &&
            !WaitForContentResponse(*reader, ids.content_response.report_id, sequence, content))
            return 0;

        ++sequence;
        // E.g. 3 of 8 records gives 37.5, and the callback receives 37.
        percent = sent * 100.0 / count;
        if (progress) progress(static_cast<int>(percent));
        // With a step of 10 and 100 records, the first message comes at 9% (trunc of -1 + 10), and
        // the next needs at least trunc(9 + 10), which is 19%.
        if (percent >= std::trunc(last_progress + variant.progress_step)) {
            DebugPrintf("Successfully sent %d content packets (%0.1f%% complete)\n", static_cast<int>(sent),
                        percent);
            last_progress = percent;
        }
    }
    // percent reaches 100 only after the last counted record, so a payload that ended early fails
    // here; a count of 0 leaves sent at 0.
    if (sent == 0 || percent < 100.0) {
        DebugPrintf(
            "Never sent final block command because either srec file not completed or "
            "there were no content packets to send in the file\n");
        DebugPrintf("\n");
        return 0;
    }
    DebugPrintf("\n");
    return 1;
}

}  // namespace

int UpdateWithOfferFile(const wchar_t* offer_path, const wchar_t* payload_path, const wchar_t* device_path,
                        uint8_t force_ignore_version, uint8_t force_reset, CfuProgressCallback progress) {
    // Progress messages come every whole percent.
    const Variant variant{true, zelm::sys::wide_to_utf8(offer_path), 1.0};
    return RunProcedure(variant, offer_path, nullptr, payload_path, device_path, force_ignore_version,
                        force_reset, progress);
}

int UpdateWithOffer(const uint8_t* offer, const wchar_t* payload_path, const wchar_t* device_path,
                    uint8_t force_ignore_version, uint8_t force_reset, CfuProgressCallback progress) {
    // A null offer falls back to kCfuBuiltInOffer; progress messages come every 10 percent.
    const Variant variant{false, std::string(), 10.0};
    return RunProcedure(variant, nullptr, offer ? offer : kCfuBuiltInOffer, payload_path, device_path,
                        force_ignore_version, force_reset, progress);
}

uint32_t RunCfuUpdate(const wchar_t* device_path, const wchar_t* offer_path, const wchar_t* payload_path,
                      uint8_t force_ignore_version, uint8_t force_reset, CfuProgressCallback progress) {
    // Held until RunCfuUpdate returns, so it covers the whole update.
    const zelm::sys::KeepAwake awake("CFU firmware update");
    const uint64_t start = zelm::sys::now_ms();
    // Only bit 0 of each flag counts; e.g. 0x03 becomes 1.
    force_ignore_version &= 1;
    force_reset &= 1;
    const int done = offer_path ? UpdateWithOfferFile(offer_path, payload_path, device_path,
                                                      force_ignore_version, force_reset, progress)
                                : UpdateWithOffer(kCfuBuiltInOffer, payload_path, device_path,
                                                  force_ignore_version, force_reset, progress);
    if (!done) {
        DebugPrintf("FW Update not performed on offer %s\n", zelm::sys::wide_to_utf8(offer_path).c_str());
        return kCfuFail;
    }
    // Measured from before the device is opened, so it includes opening, counting and every wait.
    const float seconds = static_cast<float>(zelm::sys::now_ms() - start) / 1000.0f;
    std::printf("FW Update Completed Successfully in %f seconds!\n", seconds);
    std::fflush(stdout);
    return 0;
}
