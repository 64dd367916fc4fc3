// Vendor requests of the simulated camera: 0x1A reads a block selected by
// wValue, 0x1B writes (key token check, or the firmware status).
#include <algorithm>

#include "sim/camera.h"
#include "vendor/vendor_requests.h"

namespace sim {

namespace {

constexpr size_t kFifoSize = 256;

Reply info_block(CameraState& s, const ControlRequest&) {
    return Reply::in(std::vector<uint8_t>(s.vendor.info.begin(), s.vendor.info.end()));
}

Reply key(CameraState& s, const ControlRequest&) {
    // Two draws from the generator, one byte each, so the pair repeats from run to run for the
    // same generator seed.
    return Reply::in(
        {static_cast<uint8_t>(s.vendor.keys() & 0xFF), static_cast<uint8_t>(s.vendor.keys() & 0xFF)});
}

Reply fw_status(CameraState& s, const ControlRequest&) { return Reply::in({s.vendor.fw_status, 0}); }

Reply message(CameraState& s, const ControlRequest&) {
    // At most 255 text bytes are copied, so the 256-byte block always ends in a zero; an empty
    // FIFO answers 256 zero bytes.
    std::vector<uint8_t> block(kFifoSize, 0);
    if (!s.vendor.messages.empty()) {
        const std::string& text = s.vendor.messages.front();
        std::copy_n(text.begin(), std::min(text.size(), kFifoSize - 1), block.begin());
        s.vendor.messages.pop_front();
    }
    return Reply::in(std::move(block));
}

RequestHandler token_check(uint16_t selector) {
    return [selector](CameraState& s, const ControlRequest& r) {
        // Selectors other than the two key selectors keep seed 0, so their token is the XOR of the
        // first two bytes last read for that selector.
        uint8_t seed = 0;
        if (selector == vendor::kSelectorKey80) seed = s.config.seed80.value_or(vendor::kSeed80);
        if (selector == vendor::kSelectorKey81) seed = s.config.seed81.value_or(vendor::kSeed81);
        // The bytes come from last_read, so a 0x1A read of the same selector must come first; a
        // one-byte read makes k1 zero.
        auto k = s.vendor.last_read.find(selector);
        if (k == s.vendor.last_read.end() || k->second.empty()) {
            ++s.vendor.tokens_refused;
            return Reply::stall();
        }
        const uint8_t k0 = k->second[0];
        const uint8_t k1 = k->second.size() > 1 ? k->second[1] : 0;
        // wIndex must equal the 8-bit token, and every refusal is counted: seed 0x12 with keys
        // 0x34 and 0x56 needs wIndex 0x0070.
        if (r.setup.wIndex != static_cast<uint8_t>(seed ^ k0 ^ k1)) {
            ++s.vendor.tokens_refused;
            return Reply::stall();
        }
        s.vendor.handshake_accepted = true;
        s.vendor.handshake_selector = selector;
        return Reply::ack();
    };
}

}  // namespace

void install_vendor_requests(CameraTables& t) {
    t.vendor_reads.add(vendor::kSelectorDevInfo, info_block);
    t.vendor_reads.add(vendor::kSelectorKey80, key);
    t.vendor_reads.add(vendor::kSelectorKey81, key);
    t.vendor_reads.add(vendor::kSelectorFwStatus, fw_status);
    t.vendor_reads.add(vendor::kSelectorMessages, message);

    t.vendor_writes.add(vendor::kSelectorKey80, token_check(vendor::kSelectorKey80));
    t.vendor_writes.add(vendor::kSelectorKey81, token_check(vendor::kSelectorKey81));
    t.vendor_writes.add(vendor::kSelectorFwStatus, token_check(vendor::kSelectorFwStatus));
    t.vendor_write_fallback = [](CameraState& s, const ControlRequest& r) {
        s.vendor.fw_status = static_cast<uint8_t>(r.setup.wValue & 0xFF);
        return Reply::ack();
    };

    // The handlers reach the selector tables through this pointer, so selectors added later are
    // found, and t must stay at this address while they are used.
    CameraTables* tables = &t;
    t.requests.add(
        0x80, vendor::kRequestRead, Role::Device, [tables](CameraState& s, const ControlRequest& r) {
            if (!s.config.vendor_requests) return Reply::stall();
            const RequestHandler* h = tables->vendor_reads.find(r.setup.wValue);
            if (!h) return Reply::stall();
            Reply reply = (*h)(s, r);
            // Only Ack replies are recorded, trimmed to wLength, and these are the bytes a later
            // token check uses.
            if (reply.kind == Reply::Kind::Ack) {
                const size_t n = std::min<size_t>(reply.data.size(), r.setup.wLength);
                s.vendor.last_read[r.setup.wValue].assign(reply.data.begin(), reply.data.begin() + n);
            }
            return reply;
        });
    t.requests.add(0x00, vendor::kRequestWrite, Role::Device,
                   [tables](CameraState& s, const ControlRequest& r) {
                       if (!s.config.vendor_requests) return Reply::stall();
                       const RequestHandler* h = tables->vendor_writes.find(r.setup.wValue);
                       // A write selector's own handler comes first, then the fallback, and a
                       // stall when neither is set.
                       if (h) return (*h)(s, r);
                       if (tables->vendor_write_fallback) return tables->vendor_write_fallback(s, r);
                       return Reply::stall();
                   });
}

}  // namespace sim
