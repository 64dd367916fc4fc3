/*
 * Tests the domain check and the ICMP ping code. DomainTest replaces the environment's DNS-domain,
 * resolve and ping functions with lambdas and sets an empty environment in TearDown; a table
 * traces CheckDomainHost through its domain match, resolve and ping steps and the debug lines each
 * writes. The NetText tests feed resolv.conf text and IPv4 strings to the parsers. The IcmpPing
 * tests run real loopback pings where a socket can be opened, inject socket() to force the
 * raw-to-datagram fallback, check the raw filter and the 500 ms limit under a manual clock, and
 * feed hand-built packets to ParseEchoReply and BuildEchoRequest.
 */
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <sstream>

#include "services_fixture.h"

namespace {

using zelm::net::Resolve;

class DomainTest : public zelm::test::ServicesTest {
protected:
    void TearDown() override {
        // The empty environment goes in before the base TearDown so no later test calls these
        // lambdas, which capture the test's locals by reference.
        SetDomainEnvironment({});
        ServicesTest::TearDown();
    }
};

TEST_F(DomainTest, CheckDomainHostStepsAndLines) {
    struct Case {
        std::optional<std::string> domain;
        Resolve resolve;
        bool ping;
        int result;
        std::vector<std::string> lines;
        int pings;
    };
    const std::string name = kIntranetDomains[0];
    std::string upper = name;
    // The upper-cased name fails the match below, so the domain compare is case-sensitive.
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A domain that differs, is empty or is absent stops before resolving and pinging; a failed
    // resolve stops before pinging; only Found leads to the one ping, and only a good ping returns
    // 0.
    const Case cases[] = {
        {name, Resolve::Found, true, 0, {"Check domain OK\n", "PING OK\n"}, 1},
        {name, Resolve::Found, false, 1, {"Check domain OK\n", "PING FAIL\n", "Host connect fail"}, 1},
        {upper, Resolve::Found, true, 1, {"host not match\n"}, 0},
        {"", Resolve::Found, true, 1, {"host not match\n"}, 0},
        {std::nullopt, Resolve::Found, true, 1, {"host not match\n"}, 0},
        {name, Resolve::HostNotFound, true, 1, {"Host not found\n"}, 0},
        {name, Resolve::NoData, true, 1, {"No data record found\n"}, 0},
        {name, Resolve::Failed, true, 1, {"Function failed with error\n"}, 0},
    };
    for (const auto& c : cases) {
        int pings = 0;
        std::vector<std::string> resolved;
        SetDomainEnvironment({.dns_domain = [&] { return c.domain; },
                              .resolve =
                                  [&](const std::string& n) {
                                      resolved.push_back(n);
                                      return c.resolve;
                                  },
                              .ping_intranet_host =
                                  [&](IcmpReply&) {
                                      ++pings;
                                      return c.ping;
                                  }});
        // Only lines written by this call are compared, since debug() keeps those of earlier
        // cases.
        const size_t before = debug().size();
        EXPECT_EQ(CheckDomainHost(name), c.result) << c.domain.value_or("(none)");
        auto lines = debug();
        lines.erase(lines.begin(), lines.begin() + static_cast<long>(before));
        EXPECT_EQ(lines, c.lines) << c.domain.value_or("(none)");
        EXPECT_EQ(pings, c.pings);
        // When the domain matches, the name is resolved exactly once.
        if (c.lines.front() != "host not match\n") {
            EXPECT_EQ(resolved, std::vector<std::string>{name});
        }
    }
}

TEST_F(DomainTest, CheckDomainTriesTheSecondName) {
    // Either intranet name as the DNS domain passes CheckDomain.
    for (const char* domain : {kIntranetDomains[0], kIntranetDomains[1]}) {
        SetDomainEnvironment({.dns_domain = [&] { return std::optional<std::string>(domain); },
                              .resolve = [](const std::string&) { return Resolve::Found; },
                              .ping_intranet_host = [](IcmpReply&) { return true; }});
        EXPECT_TRUE(CheckDomain()) << domain;
    }
    // Empty functions would throw if called, so CheckDomain must fail on the domain alone without
    // resolving or pinging.
    SetDomainEnvironment({.dns_domain = [] { return std::optional<std::string>("elsewhere.example"); },
                          .resolve = {},
                          .ping_intranet_host = {}});
    EXPECT_FALSE(CheckDomain());
}

TEST(NetText, ResolvConfDomain) {
    struct Case {
        const char* text;
        const char* domain;
    };
    // The first domain line wins; its value is the first word after the keyword, with a trailing
    // CR dropped, and a bare keyword gives an empty string.
    const Case cases[] = {
        {"nameserver 10.0.0.1\ndomain corp.example\n", "corp.example"},
        {"domain\tlab.example extra\ndomain second\n", "lab.example"},
        {"domain corp.example\r\n", "corp.example"},
        {"domain\n", ""},
        {"domains x\n", ""},
        // Only a blank or a tab ends the keyword, as the resolver reads it.
        {"domain\vcorp\ndomain next\n", "next"},
        {"domain\fcorp\n", ""},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.text);
        EXPECT_EQ(zelm::net::resolv_conf_domain(in), c.domain) << c.text;
    }
}

TEST(NetText, ParseIpv4TakesTheWholeText) {
    EXPECT_EQ(zelm::net::parse_ipv4("127.0.0.1"), htonl(INADDR_LOOPBACK));
    // Text after an embedded NUL, or the NUL alone, refuses the address, so the whole string must
    // be consumed; a leading zero is refused too.
    EXPECT_EQ(zelm::net::parse_ipv4(std::string("127.0.0.1\0junk", 14)), std::nullopt);
    EXPECT_EQ(zelm::net::parse_ipv4(std::string("127.0.0.1\0", 10)), std::nullopt);
    EXPECT_EQ(zelm::net::parse_ipv4("01.2.3.4"), std::nullopt);
}

TEST(IcmpPing, LoopbackAnswers) {
    IcmpPinger pinger;
    icmp_ping_init(pinger);
    // Skips where neither a raw nor a datagram ICMP socket can be opened.
    if (!pinger.ready) GTEST_SKIP() << "no ICMP socket of either kind may be opened here";
    IcmpReply reply;
    ASSERT_EQ(icmp_ping_host(pinger, &reply, "127.0.0.1"), 1);
    EXPECT_EQ(reply.data_bytes, 32u);
    EXPECT_LT(reply.round_trip_ms, 500u);
    EXPECT_NE(reply.ip_value & 0xFF, 0u) << "a TTL";
    IcmpReply second;
    ASSERT_EQ(icmp_ping_host(pinger, &second, "127.0.0.1"), 1);
    // Successive pings step the sequence by one; the uint16_t cast keeps the check right across a
    // wrap from 65535 to 0.
    EXPECT_EQ(static_cast<uint16_t>(second.sequence - reply.sequence), 1u);
}

TEST(IcmpPing, NotReadyOrUnresolvedGivesNothing) {
    IcmpPinger idle;
    IcmpReply reply;
    EXPECT_EQ(icmp_ping_exchange(idle, htonl(INADDR_LOOPBACK), &reply), 0);
    EXPECT_EQ(icmp_ping_host(idle, &reply, "127.0.0.1"), 0);
}

TEST(IcmpPing, RawRefusedFallsBackToDatagram) {
    std::vector<int> types;
    int error = 0;
    // The injected socket() records each type asked for, masking off flag bits such as
    // SOCK_CLOEXEC, and refuses raw with EPERM.
    auto socket = zelm::net::IcmpSocket::open(1234, &error, [&](int domain, int type, int protocol) {
        types.push_back(type & 0xF);
        if ((type & 0xF) == SOCK_RAW) {
            errno = EPERM;
            return -1;
        }
        return ::socket(domain, type, protocol);
    });
    ASSERT_EQ(types, (std::vector<int>{SOCK_RAW, SOCK_DGRAM}));
    if (socket) {
        EXPECT_EQ(socket.kind(), zelm::net::IcmpSocket::Kind::Datagram);
    } else {
        // The datagram socket may itself be refused; its errno then comes back through error.
        EXPECT_TRUE(error == EACCES || error == EPERM) << error;  // ping_group_range excludes us
    }
    types.clear();
    // EMFILE is no privilege error, so only the raw socket is tried and its errno comes back.
    auto none = zelm::net::IcmpSocket::open(1, &error, [&](int, int type, int) {
        types.push_back(type & 0xF);
        errno = EMFILE;
        return -1;
    });
    EXPECT_FALSE(none);
    EXPECT_EQ(error, EMFILE);
    EXPECT_EQ(types, std::vector<int>{SOCK_RAW}) << "only a missing privilege tries the other kind";
}

// A raw socket would see every ICMP message that reaches the host, our own
// echo request to loopback among them; its filter passes echo replies only.
TEST(IcmpPing, RawSocketReceivesEchoRepliesOnly) {
    // Derived from the pid so test processes that run at once use different identifiers.
    const auto id = static_cast<uint16_t>(::getpid() ^ 0x5A5A);
    auto socket = zelm::net::IcmpSocket::open(id);
    if (socket.kind() != zelm::net::IcmpSocket::Kind::Raw) GTEST_SKIP() << "no raw ICMP socket here";
    icmp_filter filter{};
    socklen_t length = sizeof filter;
    ASSERT_EQ(::getsockopt(socket.fd(), SOL_RAW, ICMP_FILTER, &filter, &length), 0);
    // The filter is a mask of blocked types: every bit set except echo reply's.
    EXPECT_EQ(filter.data, ~(1u << ICMP_ECHOREPLY));

    ASSERT_TRUE(socket.send_to(htonl(INADDR_LOOPBACK), BuildEchoRequest(id, 1, 0)));
    std::vector<uint8_t> types;  // of the messages that carry our identifier
    bool replied = false;
    std::array<uint8_t, 256> packet{};
    for (int waits = 0; waits < 50 && !replied; ++waits) {
        pollfd p{socket.fd(), POLLIN, 0};
        ::poll(&p, 1, 20);
        while (auto n = socket.receive(packet)) {
            // The raw packet starts with the IP header, whose length is the low four bits of byte
            // 0 in 32-bit words: 0x45 gives 20 bytes.
            const size_t icmp = size_t(packet[0] & 15) * 4;
            // Packets too short to hold an identifier, or carrying another one (bytes 4-5 of the
            // ICMP part, big-endian), belong to others and are skipped.
            if (*n < icmp + 8 || (packet[icmp + 4] << 8 | packet[icmp + 5]) != id) continue;
            types.push_back(packet[icmp]);
            // Type 0 is echo reply.
            replied = replied || packet[icmp] == 0;
        }
    }
    EXPECT_TRUE(replied);
    EXPECT_EQ(types, std::vector<uint8_t>{0}) << "the request itself never reaches the socket";
}

// The exchange waits 500 ms of the process clock for its reply and no more,
// whether nothing comes or only replies that are not ours. The socket is a
// raw one of an unused protocol: it receives its own request back, and no
// one answers it.
TEST(IcmpPing, ExchangeGivesUpAfter500Milliseconds) {
    constexpr int kUnusedProtocol = 253;
    auto open = [] {
        IcmpPinger pinger;
        pinger.socket = zelm::net::IcmpSocket::open(
            0, nullptr, [](int domain, int type, int) { return ::socket(domain, type, kUnusedProtocol); });
        pinger.identifier = static_cast<uint16_t>(::getpid() ^ 0xA5A5);
        pinger.ready = static_cast<bool>(pinger.socket);
        return pinger;
    };
    IcmpPinger pinger = open();
    if (!pinger.ready) GTEST_SKIP() << "no raw socket here";
    const uint32_t loopback = htonl(INADDR_LOOPBACK);
    // The sequence of the next exchange: one past that of a request sent now.
    ASSERT_EQ(icmp_ping_exchange(pinger, loopback, nullptr), 1);
    std::array<uint8_t, 256> packet{};
    pollfd p{pinger.socket.fd(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 2000), 1);
    // 20 bytes of IP header plus 44 of ICMP: 8 header, 4 send time and 32 data bytes, the request
    // the socket sent coming back to it.
    ASSERT_EQ(pinger.socket.receive(packet), 20u + 44u);
    // Bytes 26-27 are that request's sequence: ICMP bytes 6-7 behind the 20-byte IP header.
    const auto next = static_cast<uint16_t>((packet[26] << 8 | packet[27]) + 1);

    for (const bool foreign_reply : {false, true}) {
        SCOPED_TRACE(foreign_reply ? "a reply with another identifier" : "no reply");
        IcmpPinger sender = open();
        ASSERT_TRUE(sender.ready);
        const uint16_t sequence = foreign_reply ? next : static_cast<uint16_t>(next + 1);
        if (foreign_reply) {
            // An echo request with an identifier one past the pinger's, made a reply by its type
            // byte.
            auto reply = BuildEchoRequest(static_cast<uint16_t>(pinger.identifier + 1), sequence, 0);
            reply[0] = 0;  // echo reply
            ASSERT_TRUE(sender.socket.send_to(loopback, reply));
            ASSERT_EQ(::poll(&p, 1, 2000), 1) << "the reply waits at the socket";
        }
        // Installed per iteration; the exchange's waits advance this clock by sleeping, so elapsed
        // time equals time slept and the bounds test the 500 ms limit exactly.
        auto clock = std::make_shared<zelm::sys::ManualClock>();
        zelm::sys::ScopedClock scoped(clock);
        const uint64_t t0 = clock->now_ms();
        IcmpReply reply;
        EXPECT_EQ(icmp_ping_exchange(pinger, loopback, &reply), 0);
        EXPECT_GE(clock->now_ms() - t0, 500u);
        EXPECT_LT(clock->now_ms() - t0, 510u) << "no wait past the limit";
        EXPECT_EQ(clock->slept_ms(), clock->now_ms() - t0);
        // Our request came back (with the reply first); both were read and dropped.
        while (pinger.socket.receive(packet)) ADD_FAILURE() << "a packet left unread";
    }
}

// An echo reply as a raw socket receives it: IP header (5 words) + ICMP.
std::vector<uint8_t> raw_reply(uint16_t id, uint16_t seq, uint32_t sent, size_t data = 32) {
    // 20 bytes of IP header, 8 of ICMP header and 4 of send time, then the data.
    std::vector<uint8_t> p(20 + 12 + data, 0);
    // Version 4, header length 5 words.
    p[0] = 0x45;
    p[8] = 64;  // TTL
    // Protocol 1, ICMP.
    p[9] = 1;
    p[20] = 0;  // echo reply
    p[24] = static_cast<uint8_t>(id >> 8);
    p[25] = static_cast<uint8_t>(id);
    p[26] = static_cast<uint8_t>(seq >> 8);
    p[27] = static_cast<uint8_t>(seq);
    // The send time is stored little-endian; with now at 1025, the round trip is 1025 - 1000 = 25
    // ms.
    for (int i = 0; i < 4; ++i) p[28 + i] = static_cast<uint8_t>(sent >> (8 * i));
    return p;
}

TEST(IcmpPing, ReplyParserChecksEveryLength) {
    const uint16_t id = 0x1234, seq = 7;
    // Starts from a good reply and applies one change, so each case breaks a single rule.
    auto edit = [&](auto change) {
        auto p = raw_reply(id, seq, 1000);
        change(p);
        return p;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> packet;
        bool accepted;
    };
    const Case cases[] = {
        {"good", raw_reply(id, seq, 1000), true},
        {"no data behind the time", raw_reply(id, seq, 1000, 0), true},
        {"empty", {}, false},
        {"shorter than an IP header", std::vector<uint8_t>(19, 0x45), false},
        {"header length past the packet", edit([](auto& p) {
             // 15 words is a 60-byte header, past the 40-byte packet.
             p[0] = 0x4F;
             p.resize(40);
         }),
         false},
        {"header length below 20", edit([](auto& p) { p[0] = 0x44; }), false},
        {"not IPv4", edit([](auto& p) { p[0] = 0x65; }), false},
        {"time stamp cut", edit([](auto& p) { p.resize(20 + 11); }), false},
        {"our own request", edit([](auto& p) { p[20] = 8; }), false},
        {"other type", edit([](auto& p) { p[20] = 3; }), false},
        {"other code", edit([](auto& p) { p[21] = 1; }), false},
        {"other identifier", edit([](auto& p) { p[25] ^= 1; }), false},
        {"identifier's high bits only", edit([](auto& p) { p[24] = 0; }), false},
        {"other sequence", edit([](auto& p) { p[27] = 8; }), false},
    };
    for (const auto& c : cases) {
        // The arguments are the packet, whether it starts with an IP header, the expected
        // identifier and sequence, and the time now in ms.
        auto r = ParseEchoReply(c.packet, true, id, seq, 1025);
        EXPECT_EQ(r.has_value(), c.accepted) << c.what;
    }
    auto r = ParseEchoReply(raw_reply(id, seq, 1000), true, id, seq, 1025);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->round_trip_ms, 25u);
    EXPECT_EQ(r->data_bytes, 32u);
    EXPECT_EQ(r->ip_value & 0xFF, 64u);
    EXPECT_EQ(r->sequence, seq);
    // Options in the IP header: the ICMP part starts behind them.
    auto with_options = raw_reply(id, seq, 1000);
    // 0x46 declares a 24-byte header, so four option bytes are inserted after byte 20 and the data
    // still counts 32.
    with_options[0] = 0x46;
    with_options.insert(with_options.begin() + 20, 4, 0);
    r = ParseEchoReply(with_options, true, id, seq, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->data_bytes, 32u);
    // A datagram socket's packet starts with the ICMP part.
    const auto full = raw_reply(id, seq, 1000);
    std::vector<uint8_t> dgram(full.begin() + 20, full.end());
    // Without an IP header the TTL comes from the last argument, 55, in the low byte; the round
    // trip is 1003 - 1000 = 3.
    r = ParseEchoReply(dgram, false, id, seq, 1003, 55);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->round_trip_ms, 3u);
    EXPECT_EQ(r->ip_value, 55u | 1u << 8);
    // 11 bytes is one short of the ICMP header and send time.
    EXPECT_FALSE(ParseEchoReply(std::span(dgram).first(11), false, id, seq, 1003));
}

TEST(IcmpPing, EchoRequestLayout) {
    // Identifier and sequence are stored big-endian; the send time's low byte 0x44 comes first, so
    // it is little-endian.
    const auto p = BuildEchoRequest(0xBEEF, 0x0102, 0x11223344);
    EXPECT_EQ(p[0], 8);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[4], 0xBE);
    EXPECT_EQ(p[5], 0xEF);
    EXPECT_EQ(p[6], 0x01);
    EXPECT_EQ(p[7], 0x02);
    EXPECT_EQ(p[8], 0x44);
    EXPECT_EQ(InternetChecksum(p), 0) << "a checksummed message sums to zero";
    // Everything after the 12 bytes of header and send time is zero.
    for (size_t i = 12; i < p.size(); ++i) EXPECT_EQ(p[i], 0);
    const uint8_t rfc[] = {0x00, 0x01, 0xF2, 0x03, 0xF4, 0xF5, 0xF6, 0xF7};  // RFC 1071 example
    // This sequence sums, in ones' complement, to 0xDDF2; the checksum is its complement.
    EXPECT_EQ(InternetChecksum(rfc), static_cast<uint16_t>(~0xDDF2));
}

}  // namespace
