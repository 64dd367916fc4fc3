// ICMP echo replies as the pinger receives them, with or without the IP
// header in front.
//
// Input: a control byte (bit 0: with the IP header), the identifier and
// sequence expected (big-endian u16 each), the receive time (u32), the TTL
// of a datagram socket, then the packet.
//
// Checks: an accepted packet is an echo reply (type 0, code 0) behind a
// well-formed IPv4 header, carrying the identifier and sequence expected;
// the round trip, data count and IP value are read from where they lie.
// A request built for the same identifier and sequence sums to zero, and
// turned into a reply behind the input's IP header it is accepted with the
// time it carries.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "services.h"

namespace {

uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t kHead = 10;
    if (size < kHead) return 0;
    const bool with_ip = data[0] & 1;
    const auto id = static_cast<uint16_t>(data[1] << 8 | data[2]);
    const auto seq = static_cast<uint16_t>(data[3] << 8 | data[4]);
    const uint32_t now = le32(data + 5);
    const uint8_t ttl = data[9];
    const std::vector<uint8_t> packet(data + kHead, data + size);

    if (const auto r = ParseEchoReply(packet, with_ip, id, seq, now, ttl)) {
        size_t at = 0;
        if (with_ip) {
            at = size_t(packet.at(0) & 15) * 4;
            if (packet[0] >> 4 != 4 || at < 20 || r->ip_value != le32(&packet[8])) std::abort();
        } else if (r->ip_value != (ttl | 1u << 8)) {
            std::abort();
        }
        if (packet.size() < at + 12 || packet[at] != 0 || packet[at + 1] != 0) std::abort();
        if ((packet[at + 4] << 8 | packet[at + 5]) != id || (packet[at + 6] << 8 | packet[at + 7]) != seq)
            std::abort();
        if (r->sequence != seq || r->data_bytes != packet.size() - at - 12 ||
            r->round_trip_ms != now - le32(&packet[at + 8]))
            std::abort();
    }

    // Our own request, answered behind the input's IP header (when it has one).
    const uint32_t sent = now - ttl;
    auto request = BuildEchoRequest(id, seq, sent);
    if (InternetChecksum(request) != 0) std::abort();
    std::vector<uint8_t> reply;
    if (with_ip) {
        if (packet.size() < 20 || packet[0] >> 4 != 4 || (packet[0] & 15) < 5 ||
            packet.size() < size_t(packet[0] & 15) * 4)
            return 0;
        reply.assign(packet.begin(), packet.begin() + (packet[0] & 15) * 4);
    }
    reply.insert(reply.end(), request.begin(), request.end());
    reply[reply.size() - request.size()] = 0;  // echo reply
    const auto r = ParseEchoReply(reply, with_ip, id, seq, now, ttl);
    if (!r || r->round_trip_ms != ttl || r->data_bytes != 32 || r->sequence != seq) std::abort();
    return 0;
}
