/*
 * Sends one ICMP echo request and waits for the reply that matches it. icmp_ping_init opens the
 * socket and fixes the identifier. icmp_ping_exchange builds each request with BuildEchoRequest,
 * sends it and polls the socket until ParseEchoReply accepts a packet with the same identifier and
 * sequence, or until 500 ms pass. Each request carries its send time, so the reply yields the
 * round trip without keeping state per request.
 */
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "services.h"
#include "system/system.h"

namespace {

constexpr uint32_t kReplyWaitMs = 500;
constexpr uint32_t kPollStepMs = 5;
constexpr size_t kReceiveSize = 256;
constexpr size_t kEchoHeader = 8;  // type, code, checksum, identifier, sequence
constexpr size_t kEchoTime = 4;    // the time stamp behind the header

// All pingers share this counter; the 16-bit cast in icmp_ping_exchange makes it wrap after 65535.
std::atomic<uint16_t> g_sequence{0};

uint16_t get16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] << 8 | b[at + 1]);  // network order
}

uint32_t get32le(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

}  // namespace

uint16_t InternetChecksum(std::span<const uint8_t> bytes) {
    uint32_t sum = 0;
    size_t i = 0;
    // Sums 16-bit big-endian words and pads an odd last byte with zero, so 01 02 03 sums to 0x0402
    // and yields 0xFBFD.
    for (; i + 1 < bytes.size(); i += 2) sum += uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (i < bytes.size()) sum += uint32_t(bytes[i]) << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

std::array<uint8_t, 44> BuildEchoRequest(uint16_t identifier, uint16_t sequence, uint32_t time_ms) {
    std::array<uint8_t, 44> p{};
    p[0] = 8;  // echo request
    p[4] = static_cast<uint8_t>(identifier >> 8);
    p[5] = static_cast<uint8_t>(identifier);
    p[6] = static_cast<uint8_t>(sequence >> 8);
    p[7] = static_cast<uint8_t>(sequence);
    for (int i = 0; i < 4; ++i)
        p[8 + i] = static_cast<uint8_t>(time_ms >> (8 * i));  // host order, echoed back
    // The checksum field is still zero here, as the standard requires while summing.
    const uint16_t sum = InternetChecksum(p);
    p[2] = static_cast<uint8_t>(sum >> 8);
    p[3] = static_cast<uint8_t>(sum);
    return p;
}

std::optional<IcmpReply> ParseEchoReply(std::span<const uint8_t> packet, bool with_ip_header,
                                        uint16_t identifier, uint16_t sequence, uint32_t receive_time_ms,
                                        uint8_t ttl) {
    size_t icmp = 0;
    // Without an IP header the value is built as if from header bytes 8 and 9: TTL in the low byte
    // and protocol 1 above it.
    uint32_t ip_value = uint32_t(ttl) | 1u << 8;
    if (with_ip_header) {
        if (packet.size() < 20 || (packet[0] >> 4) != 4) return std::nullopt;
        // The header length is the low nibble counted in 32-bit words, so 0x45 puts the ICMP
        // message at byte 20.
        icmp = size_t(packet[0] & 15) * 4;
        if (icmp < 20) return std::nullopt;
        ip_value = get32le(packet, 8);
    }
    if (packet.size() < icmp + kEchoHeader + kEchoTime) return std::nullopt;
    const auto m = packet.subspan(icmp);
    if (m[0] != 0 || m[1] != 0) return std::nullopt;  // echo reply, code 0
    if (get16(m, 4) != identifier || get16(m, 6) != sequence) return std::nullopt;
    IcmpReply r;
    r.sequence = sequence;
    // Unsigned subtraction keeps the round trip correct across a wrap of the 32-bit clock.
    r.round_trip_ms = receive_time_ms - get32le(m, kEchoHeader);
    // Counts the bytes after the header and the stamp; a full 44-byte reply gives 32.
    r.data_bytes = static_cast<uint32_t>(m.size() - kEchoHeader - kEchoTime);
    r.ip_value = ip_value;
    return r;
}

uint32_t icmp_ping_time() { return static_cast<uint32_t>(zelm::sys::now_ms()); }

void icmp_ping_init(IcmpPinger& pinger) {
    pinger.ready = false;
    pinger.identifier = static_cast<uint16_t>(::getpid());
    int error = 0;
    pinger.socket = zelm::net::IcmpSocket::open(pinger.identifier, &error);
    if (!pinger.socket) {
        std::fprintf(stderr, "WSASocket() failed: %d\n", error);
        return;
    }
    // Replies are matched against the identifier the socket reports, which replaces the process id
    // tried first.
    pinger.identifier = pinger.socket.identifier();
    pinger.buffer.fill(0);
    pinger.ready = true;
}

int icmp_ping_host(IcmpPinger& pinger, IcmpReply* reply, const char* host) {
    auto address = zelm::net::parse_ipv4(host ? host : "");
    if (!address) {
        uint32_t resolved = 0;
        if (!host || zelm::net::resolve_ipv4(host, &resolved) != zelm::net::Resolve::Found) return 0;
        address = resolved;
    }
    return icmp_ping_exchange(pinger, *address, reply);
}

int icmp_ping_exchange(IcmpPinger& pinger, uint32_t address, IcmpReply* reply) {
    if (!pinger.ready) return 0;
    auto clock = zelm::sys::process_clock();
    const uint64_t t0 = clock->now_ms();
    const uint16_t sequence = static_cast<uint16_t>(++g_sequence);
    pinger.buffer = BuildEchoRequest(pinger.identifier, sequence, icmp_ping_time());
    if (!pinger.socket.send_to(address, pinger.buffer)) return 0;
    // Without a reply buffer the call returns right after the send and never waits.
    if (!reply) return 1;
    const bool with_ip = pinger.socket.kind() == zelm::net::IcmpSocket::Kind::Raw;
    std::array<uint8_t, kReceiveSize> packet{};
    for (;;) {
        uint8_t ttl = 0;
        while (auto n = pinger.socket.receive(packet, &ttl)) {
            const uint32_t now = icmp_ping_time();
            if (auto r = ParseEchoReply(std::span<const uint8_t>(packet.data(), *n), with_ip,
                                        pinger.identifier, sequence, now, ttl)) {
                *reply = *r;
                return 1;
            }
            // The deadline is also checked inside the receive loop, so a steady stream of
            // unrelated packets cannot hold the call past 500 ms.
            if (clock->now_ms() - t0 >= kReplyWaitMs) return 0;  // a stream of foreign packets
        }
        if (clock->now_ms() - t0 >= kReplyWaitMs) return 0;
        clock->sleep_ms(kPollStepMs);
    }
}
