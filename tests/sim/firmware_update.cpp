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

std::optional<EraseRange> family_partitioned(std::span<const uint8_t> b) {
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
    const uint32_t length = uint32_t(le16(b, erase_p::kUnits)) * kEraseUnit;
    if (b.size() != erase_p::kHeaderSize + length || !all_ff(b, erase_p::kHeaderSize, b.size()))
        return std::nullopt;
    return EraseRange{0, erase_p::kHeaderSize + length};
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

    t.requests.add(kOut, kDetach, Role::Dfu, [](CameraState& s, const ControlRequest&) {
        const bool idle = s.dfu.state == DfuState::dfuIDLE || s.dfu.manifested;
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
