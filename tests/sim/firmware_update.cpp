#include "sim/firmware_update.h"

#include <algorithm>
#include <memory>

#include "prepare/erase_image.h"
#include "sim/camera_state.h"
#include "sim/dfu_request_codes.h"

namespace sim {

namespace {

using namespace dfu_request;

uint16_t le16(std::span<const uint8_t> b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

uint8_t xor_sum(std::span<const uint8_t> b, size_t from, size_t to_inclusive) {
    uint8_t sum = 0x78;
    for (size_t i = from; i <= to_inclusive; ++i) sum ^= b[i];
    return sum;
}

bool all_ff(std::span<const uint8_t> b, size_t from, size_t to_exclusive) {
    return std::all_of(b.begin() + from, b.begin() + to_exclusive, [](uint8_t v) { return v == 0xFF; });
}

std::optional<EraseRange> family_a(std::span<const uint8_t> b) {
    if (b.size() <= erase_a::kSum2 || b[0] != 0x01 || b[1] != 0xF3) return std::nullopt;
    if (b[erase_a::kFamily] != 'A' && b[erase_a::kFamily] != '>') return std::nullopt;
    if (le32(b, erase_a::kWord103) != 0x103 || le16(b, erase_a::kWordOne) != 1 || b[erase_a::kZero] != 0)
        return std::nullopt;
    if (b[erase_a::kSum1] != xor_sum(b, 0, 61) || b[erase_a::kSum2] != xor_sum(b, 64, 67))
        return std::nullopt;
    return EraseRange{0, static_cast<uint32_t>(b.size())};
}

std::optional<EraseRange> family_9(std::span<const uint8_t> b, uint32_t flash_size) {
    if (b.size() != erase_9::kSize ||
        !std::equal(std::begin(erase_9::kMagic), std::end(erase_9::kMagic), b.begin()))
        return std::nullopt;
    if (b[erase_9::kFamily] != '9' || b[erase_9::kFamily + 1] != 0 || b[erase_9::kFamily + 2] != 0)
        return std::nullopt;
    if (!all_ff(b, erase_9::kFamily + 3, b.size())) return std::nullopt;
    return EraseRange{0, flash_size};
}

// The bytes the header sector of a partitioned erase image names for
// erasing; nullopt when it is no valid erase header.
std::optional<uint32_t> erase_header_length(std::span<const uint8_t> b) {
    if (b.size() < erase_p::kHeaderSize || le16(b, 0) != erase_p::kMagic) return std::nullopt;
    const uint8_t f = b[erase_p::kFamily];
    if (f != '<' && !(f >= 'D' && f <= 'K')) return std::nullopt;
    if (!std::equal(kEraseDeviceValue.begin(), kEraseDeviceValue.end(), b.begin() + erase_p::kDeviceValue))
        return std::nullopt;
    if (le32(b, erase_p::kTable) != 0x105) return std::nullopt;
    if (std::any_of(b.begin() + erase_p::kZeroFrom, b.begin() + erase_p::kSum,
                    [](uint8_t v) { return v != 0; }))
        return std::nullopt;
    if (b[erase_p::kSum] != xor_sum(b, 0, erase_p::kSum - 1)) return std::nullopt;
    return uint32_t(le16(b, erase_p::kUnits)) * kEraseUnit;
}

// The header is read, not stored: the erased area behind it starts at the
// flash's beginning.
std::optional<EraseRange> family_partitioned(std::span<const uint8_t> b) {
    const auto length = erase_header_length(b);
    if (!length || b.size() != erase_p::kHeaderSize + *length || !all_ff(b, erase_p::kHeaderSize, b.size()))
        return std::nullopt;
    return EraseRange{0, *length};
}

// A plain download that begins like a partitioned erase image, taken the
// way the boot code takes it: the header sector is held back until it is
// complete and never stored. A valid header erases the pages it names from
// the download's flash base (errADDRESS, nothing erased, when they do not
// all lie in the flash); the erased area behind it is not stored either,
// and a byte of it beyond the named pages is errADDRESS. Any other header
// goes to the flash like the rest of an ordinary image.
struct EraseDownload {
    bool header_pending = false;
    bool erasing = false;
    std::vector<uint8_t> header;
    uint32_t length = 0;  // bytes the header names
};

// Writes bytes of an ordinary image at `offset` from the flash base.
void store(CameraState& s, uint32_t offset, std::span<const uint8_t> data) {
    if (data.empty()) return;
    const uint64_t at = uint64_t(s.dfu.download.flash_base) + offset;
    if (at > UINT32_MAX || !s.flash.write(static_cast<uint32_t>(at), data))
        s.dfu.pending_failure = DfuStatus::errADDRESS;
}

// The header is complete: erase what it names, or store it as image bytes.
void read_erase_header(CameraState& s, EraseDownload& e) {
    e.header_pending = false;
    const auto length = erase_header_length(e.header);
    if (!length) {
        store(s, 0, e.header);
        return;
    }
    e.erasing = true;
    e.length = *length;
    if (!s.flash.erase(s.dfu.download.flash_base, *length)) s.dfu.pending_failure = DfuStatus::errADDRESS;
}

Reply erase_block(CameraState& s, const ControlRequest& r, EraseDownload& e) {
    DfuMachine& m = s.dfu;
    uint32_t at = m.download.offset;  // of this block's first byte, from the flash base
    m.download.offset += static_cast<uint32_t>(r.out.size());
    m.download.blocks.push_back(r.setup.wValue);
    m.download.received.insert(m.download.received.end(), r.out.begin(), r.out.end());
    std::span<const uint8_t> data = r.out;
    if (e.header_pending) {
        const size_t n = std::min<size_t>(data.size(), erase_p::kHeaderSize - e.header.size());
        e.header.insert(e.header.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
        data = data.subspan(n);
        at += static_cast<uint32_t>(n);
        if (e.header.size() == erase_p::kHeaderSize) read_erase_header(s, e);
    }
    if (e.erasing) {
        if (!data.empty() && uint64_t(at) - erase_p::kHeaderSize + data.size() > e.length)
            m.pending_failure = DfuStatus::errADDRESS;
    } else if (!e.header_pending) {
        store(s, at, data);
    }
    if (auto f = m.download.fail_at_block.find(r.setup.wValue); f != m.download.fail_at_block.end())
        if (!m.pending_failure) m.pending_failure = f->second;
    m.state = DfuState::dfuDNLOAD_SYNC;
    m.busy_left = m.busy_polls;
    return Reply::ack();
}

RequestHandler erase_dnload(RequestHandler inner) {
    auto e = std::make_shared<EraseDownload>();
    return [inner = std::move(inner), e](CameraState& s, const ControlRequest& r) {
        DfuMachine& m = s.dfu;
        const bool may = m.state == DfuState::dfuIDLE || m.state == DfuState::dfuDNLOAD_IDLE;
        if (m.dfuse || !may) return inner(s, r);
        if (m.state == DfuState::dfuIDLE && !r.out.empty()) {
            *e = EraseDownload{};
            e->header_pending = r.out.size() >= 2 && le16(r.out, 0) == erase_p::kMagic;
            if (e->header_pending) {
                m.download.offset = 0;
                m.download.blocks.clear();
                m.download.received.clear();
            }
        }
        if (!e->header_pending && !e->erasing) return inner(s, r);
        if (!r.out.empty()) return erase_block(s, r, *e);
        // The end of the download: a header cut short was image bytes.
        if (e->header_pending) {
            e->header_pending = false;
            store(s, 0, e->header);
            if (m.pending_failure) {
                m.fail(*m.pending_failure);
                m.pending_failure.reset();
                return Reply::stall();
            }
        }
        e->erasing = false;
        return inner(s, r);  // manifestation as for any download
    };
}

void take_release(CameraState& s) {
    if (auto release = firmware_release(s.dfu.download.received)) s.config.runtime.bcdDevice = *release;
}

// The download just finished its manifestation.
void apply_download(CameraState& s) {
    const std::vector<uint8_t>& image = s.dfu.download.received;
    if (auto range = erase_image_range(image, s.flash.size())) {
        const uint32_t base = s.dfu.download.flash_base;
        const uint32_t end = static_cast<uint32_t>(
            std::min<uint64_t>(uint64_t(base) + range->offset + range->length, s.flash.size()));
        if (base + range->offset < end) s.flash.erase(base + range->offset, end - (base + range->offset));
        return;
    }
    take_release(s);
}

}  // namespace

std::optional<uint16_t> firmware_release(std::span<const uint8_t> image) {
    if (image.size() < kSimFirmwareTag.size() + 2 ||
        !std::equal(kSimFirmwareTag.begin(), kSimFirmwareTag.end(), image.begin()))
        return std::nullopt;
    return le16(image, kSimFirmwareTag.size());
}

std::optional<EraseRange> erase_image_range(std::span<const uint8_t> image, uint32_t flash_size) {
    if (auto r = family_a(image)) return r;
    if (auto r = family_9(image, flash_size)) return r;
    return family_partitioned(image);
}

void install_firmware_update_requests(CameraTables& t) {
    const RequestHandler* found = t.requests.find(kIn, kGetStatus, Role::Dfu);
    if (!found) return;
    auto applied = std::make_shared<unsigned>(0);  // downloads already applied
    t.requests.add(kIn, kGetStatus, Role::Dfu,
                   [status = *found, applied](CameraState& s, const ControlRequest& r) {
                       Reply reply = status(s, r);
                       const DfuMachine& m = s.dfu;
                       if (m.manifested && m.state != DfuState::dfuERROR && m.download.completed > *applied) {
                           *applied = m.download.completed;
                           apply_download(s);
                       }
                       return reply;
                   });

    if (const RequestHandler* dnload = t.requests.find(kOut, kDnload, Role::Dfu))
        t.requests.add(kOut, kDnload, Role::Dfu, erase_dnload(*dnload));

    t.requests.add(kOut, kDetach, Role::Dfu, [](CameraState& s, const ControlRequest&) {
        const bool after_upload =
            s.dfu.uploaded && (s.dfu.state == DfuState::dfuIDLE || s.dfu.state == DfuState::dfuUPLOAD_IDLE);
        if (!s.config.detach_in_dfu_returns_to_runtime && after_upload) {
            // Back to run-time mode with the next USB reset.
            s.dfu.state = DfuState::dfuIDLE;
            s.dfu.detached = true;
            return Reply::ack();
        }
        const bool idle = s.dfu.state == DfuState::dfuIDLE || s.dfu.manifested || after_upload;
        if (!s.config.detach_in_dfu_returns_to_runtime || !idle) {
            s.dfu.stalled_request();
            return Reply::stall();
        }
        take_release(s);
        s.mode = Mode::Runtime;
        s.dfu.enter_runtime();
        Reply reply = Reply::ack();
        reply.then = Then::Reenumerate;
        return reply;
    });
}

}  // namespace sim
