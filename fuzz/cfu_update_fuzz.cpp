// The CFU update (offer, then content reports each confirmed by a content
// response) against a HID device whose input reports come from the fuzz
// input (hid_script_link.cpp): the waits for the offer response and for
// each content response.
//
// Input: a byte picking the report ids and the response length (bits 4-6:
// 16 + value bytes after the id, but 7 gives 12, too short for a response),
// a byte of flags (bit 0 force-ignore-version, bit 1 force-reset, bit 2 the
// offer from a file, bits 3-7 the output report that fails, 0 none), a byte
// giving the payload (1 + bits 0-2 records, the last one 1 + bits 3-7 % 52
// bytes long, or 0 bytes, malformed, for bits 3-7 all set), then the
// device's reads as hid_script_link.cpp takes them.
//
// Checks: the result is 0 or kCfuFail; nothing goes out to a device whose
// input reports cannot hold a response; the offer goes out first, with the
// force bits in its byte 2; the content reports carry the payload's records
// in order with sequence 0, 1, ..., the first and last flags and the
// relative address. The outcome is the one a plain reading of the reads
// gives: the first offer response (17 bytes or more with its id, other
// reports skipped) must have status 1 or 4, then each content report must
// go out and be answered by a content response of its sequence before any
// with a non-zero status; a failing read ends it, and so does a malformed
// payload once the offer is accepted (before any content). A success used exactly the
// reads it needed; without timeouts a failure too. Progress rises to 100 on
// success, one call per confirmed packet.
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "cfu/cfu_payload.h"
#include "cfu/cfu_reports.h"
#include "cfu/cfu_state.h"
#include "cfu/cfu_update.h"
#include "fuzz_folder.h"
#include "hid_script.h"
#include "system/system.h"

namespace {

constexpr uint8_t kVersionId = 0x20;
constexpr uint8_t kContentId = 0x22;
constexpr uint8_t kOfferId = 0x25;

void item(std::vector<uint8_t>& d, uint8_t prefix, uint32_t value, int size) {
    d.push_back(prefix);
    for (int i = 0; i < size; ++i) d.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One 8-bit value field of `count` bytes in report `id`.
void field(std::vector<uint8_t>& d, uint8_t id, uint8_t usage, uint8_t count, uint8_t main) {
    item(d, 0x85, id, 1);
    item(d, 0x95, count, 1);
    item(d, 0x09, usage, 1);
    item(d, main, 0x02, 1);
}

std::vector<uint8_t> descriptor(uint8_t offer_response, uint8_t content_response, uint8_t response_length) {
    std::vector<uint8_t> d;
    item(d, 0x06, kCfuUsagePage, 2);
    item(d, 0x09, kCfuCollectionUsage, 1);
    item(d, 0xA1, 0x01, 1);
    item(d, 0x15, 0x00, 1);
    item(d, 0x26, 0xFF, 2);
    item(d, 0x75, 8, 1);
    field(d, kVersionId, 0x42, 60, 0xB1);
    field(d, kContentId, 0x31, 60, 0x91);
    field(d, content_response, 0x26, response_length, 0x81);
    field(d, kOfferId, 0x1E, 16, 0x91);
    field(d, offer_response, 0x1A, response_length, 0x81);
    d.push_back(0xC0);
    return d;
}

struct Record {
    uint8_t length;
    std::array<uint8_t, kCfuRecordDataBytes> data;
};

std::vector<Record> g_records;
std::vector<int> g_progress;
void on_progress(int percent) { g_progress.push_back(percent); }

struct Files {
    std::string payload, offer;
    std::wstring wide_payload, wide_offer;
};

const Files& files() {
    static const Files f = [] {
        const auto folder = fuzzfolder::Folder("cfu_update");
        Files out{(folder / "payload.bin").string(), (folder / "offer.bin").string(), {}, {}};
        out.wide_payload = std::wstring(out.payload.begin(), out.payload.end());
        out.wide_offer = std::wstring(out.offer.begin(), out.offer.end());
        return out;
    }();
    return f;
}

std::array<uint8_t, 16> offer_bytes(bool from_file) {
    std::array<uint8_t, 16> offer{};
    if (!from_file) {
        std::copy(kCfuBuiltInOffer, kCfuBuiltInOffer + 16, offer.begin());
        return offer;
    }
    for (size_t i = 0; i < offer.size(); ++i) offer[i] = static_cast<uint8_t>(0xC3 + 17 * i);
    return offer;
}

void write_files(uint8_t payload_byte) {
    const size_t count = 1 + (payload_byte & 7);
    g_records.clear();
    std::string bytes;
    for (size_t n = 0; n < count; ++n) {
        Record r{static_cast<uint8_t>(n + 1 == count ? 1 + (payload_byte >> 3) % kCfuRecordDataBytes
                                                     : kCfuRecordDataBytes),
                 {}};
        for (size_t i = 0; i < r.data.size(); ++i) r.data[i] = static_cast<uint8_t>(n * 31 + i);
        const uint32_t address = static_cast<uint32_t>(kCfuRecordDataBytes * n);
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>(address >> (8 * i)));
        bytes.push_back(static_cast<char>(r.length));
        bytes.append(reinterpret_cast<const char*>(r.data.data()), r.data.size());
        g_records.push_back(r);
    }
    std::ofstream(files().payload, std::ios::binary | std::ios::trunc) << bytes;
    const auto offer = offer_bytes(true);
    std::ofstream(files().offer, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(offer.data()), offer.size());
}

// What a plain reading of the reads gives.
struct Model {
    bool success = false;
    bool decided = false;  // success or failure reached
    size_t reads_used = 0;
};

Model model(const hidfuzz::Script& s, size_t packets, bool malformed) {
    Model m;
    size_t at = 0;
    // A report (skipping timeouts) or nullptr when the reader ended or the
    // log is spent.
    const auto next_report = [&](bool& ended) -> const std::vector<uint8_t>* {
        ended = false;
        while (at < s.reads.size()) {
            const hidfuzz::Read& r = s.reads[at++];
            if (r.kind == hidfuzz::Read::report) return &r.bytes;
            if (r.kind == hidfuzz::Read::error) {
                ended = true;
                return nullptr;
            }
        }
        return nullptr;
    };
    bool ended = false;
    for (;;) {
        const auto* r = next_report(ended);
        if (!r) {
            m.decided = ended;
            m.reads_used = at;
            return m;
        }
        if (r->size() >= kCfuResponseBytes && (*r)[0] == s.offer_response_id) {
            if ((*r)[13] != 1 && (*r)[13] != 4) {
                m.decided = true;
                m.reads_used = at;
                return m;
            }
            break;
        }
    }
    if (malformed) {
        m.decided = true;
        m.reads_used = at;
        return m;
    }
    for (size_t packet = 0; packet < packets; ++packet) {
        if (packet + 2 == s.fail_output) {
            m.decided = true;
            m.reads_used = at;
            return m;
        }
        for (bool confirmed = false; !confirmed;) {
            const auto* r = next_report(ended);
            if (!r) {
                m.decided = ended;
                m.reads_used = at;
                return m;
            }
            if (r->size() < kCfuResponseBytes || (*r)[0] != s.content_response_id) continue;
            if ((*r)[5] != 0) {
                m.decided = true;
                m.reads_used = at;
                return m;
            }
            confirmed = ((*r)[1] | (*r)[2] << 8) == static_cast<int>(packet);
        }
    }
    m.success = m.decided = true;
    m.reads_used = at;
    return m;
}

void check_outputs(const hidfuzz::Script& s, bool from_file, uint8_t fi, uint8_t fr, bool malformed) {
    if (s.outputs.empty() || s.outputs.size() > (malformed ? 1 : 1 + g_records.size())) std::abort();
    const auto offer = offer_bytes(from_file);
    const auto& o = s.outputs[0];
    if (o.size() != 17 || o[0] != kOfferId) std::abort();
    for (size_t i = 0; i < 16; ++i) {
        const uint8_t want = i == 1 ? static_cast<uint8_t>((offer[1] & 0x3F) | fi << 7 | fr << 6) : offer[i];
        if (o[1 + i] != want) std::abort();
    }
    for (size_t n = 1; n < s.outputs.size(); ++n) {
        const auto& c = s.outputs[n];
        const size_t k = n - 1;
        const Record& r = g_records[k];
        uint8_t flags = k == 0 ? 0x80 : 0;
        if (k + 1 == g_records.size()) flags |= 0x40;
        const uint32_t address =
            c.size() == kCfuContentReportBytes ? c[5] | c[6] << 8 | c[7] << 16 | uint32_t(c[8]) << 24 : ~0u;
        if (c.size() != kCfuContentReportBytes || c[0] != kContentId || c[1] != flags || c[2] != r.length ||
            (c[3] | c[4] << 8) != static_cast<int>(k) || address != kCfuRecordDataBytes * k ||
            !std::equal(r.data.begin(), r.data.end(), c.begin() + 9))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    files();
    zelm::sys::set_clock(std::make_shared<zelm::sys::ManualClock>());
    // The update's hex dumps and messages go to standard output.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t ids = data[0], flags = data[1];
    const uint8_t offer_response = 0x26 + (ids & 3);         // 0x26 .. 0x29
    const uint8_t content_response = 0x2A + (ids >> 2 & 3);  // 0x2A .. 0x2D
    const uint8_t response_length = static_cast<uint8_t>((ids >> 4 & 7) == 7 ? 12 : 16 + (ids >> 4 & 7));
    const bool from_file = flags & 4;
    const uint8_t fi = flags & 1, fr = flags >> 1 & 1;
    write_files(data[2]);

    hidfuzz::Script& s = hidfuzz::script();
    {
        std::lock_guard lock(s.mutex);
        s.data = data + 3;
        s.size = size - 3;
        s.at = 0;
        s.descriptor = descriptor(offer_response, content_response, response_length);
        s.offer_response_id = offer_response;
        s.content_response_id = content_response;
        s.offer_id = kOfferId;
        s.response_length = 1 + response_length;
        s.fail_output = flags >> 3;
        s.outputs.clear();
        s.reads.clear();
    }
    SetCfuDeviceIds(0, 0);
    g_progress.clear();
    const uint32_t result =
        RunCfuUpdate(L"/dev/hidraw-fuzz", from_file ? files().wide_offer.c_str() : nullptr,
                     files().wide_payload.c_str(), fi | 0x10, fr | 0x20, on_progress);
    if (result != 0 && result != kCfuFail) std::abort();

    std::lock_guard lock(s.mutex);
    const bool malformed = g_records.back().length == 0;
    if (response_length < 16) {
        if (result == 0 || !s.outputs.empty() || !s.reads.empty()) std::abort();
        return 0;
    }
    check_outputs(s, from_file, fi, fr, malformed);
    const Model m = model(s, g_records.size(), malformed);
    bool timeouts = false;
    for (const auto& r : s.reads) timeouts = timeouts || r.kind == hidfuzz::Read::timeout;
    if (result == 0 && (!m.success || m.reads_used != s.reads.size())) std::abort();
    if (result != 0 && !timeouts && (m.success || !m.decided || m.reads_used != s.reads.size())) std::abort();
    // One progress call per confirmed packet, rising; 100 at the end of a success.
    for (size_t i = 1; i < g_progress.size(); ++i)
        if (g_progress[i] <= g_progress[i - 1]) std::abort();
    if (!g_progress.empty() && (g_progress.front() < 0 || g_progress.back() > 100)) std::abort();
    if (result == 0 && (g_progress.size() != g_records.size() || g_progress.back() != 100)) std::abort();
    if (g_progress.size() + 1 < s.outputs.size() - 1) std::abort();
    return 0;
}
