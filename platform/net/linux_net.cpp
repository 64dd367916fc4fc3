/*
 * Implements the network interface on Linux: computer names come from uname, with /etc/resolv.conf
 * as a fallback for the domain; the adapter address comes from getifaddrs; IPv4 names go through
 * getaddrinfo or inet_pton. IcmpSocket::open is the only way to get a usable socket. It tries a
 * raw socket first and falls back to an unprivileged datagram socket, and it records which one it
 * got. send_to and receive return false or nullopt on an empty socket. Each one retries only when
 * a signal interrupts it.
 */
#include "net.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>

#include <utility>

#include "system/deleters.h"

namespace zelm::net {

namespace {

// <linux/icmp.h>'s ICMP_FILTER and struct icmp_filter (that header clashes
// with <net/if.h>): a raw ICMP socket drops the types whose bits are set.
constexpr int kIcmpFilter = 1;
struct IcmpFilter {
    uint32_t data;
};

}  // namespace

// rfind(…, 0) only tests that the line starts with "domain". Only the first such line counts. For
// "domain\tlan # x", the name starts at index 7, stops at the next blank, and yields "lan". A bare
// "domain" is skipped because it is shorter than 7.
std::string resolv_conf_domain(std::istream& in) {
    std::string line;
    while (std::getline(in, line)) {
        // The keyword is followed by a blank or a tab, as the resolver reads it.
        if (line.rfind("domain", 0) != 0 || line.size() < 7 || (line[6] != ' ' && line[6] != '\t')) continue;
        size_t start = line.find_first_not_of(" \t", 6);
        // If a "domain" line holds only blanks, the search ends here with an empty result, and
        // later domain lines are never read.
        if (start == std::string::npos) return {};
        size_t end = line.find_first_of(" \t\r", start);
        return line.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    return {};
}

// The node name is split at its first dot. For "build-box.lan", the host is "build-box", NetBios
// is "BUILD-BOX" and the domain is "lan". With no dot, substr keeps the whole name.
std::optional<std::string> computer_name(ComputerNameKind kind) {
    utsname u{};
    if (::uname(&u) != 0) return std::nullopt;
    const std::string node = u.nodename;
    const size_t dot = node.find('.');
    const std::string host = node.substr(0, dot);
    switch (kind) {
        case ComputerNameKind::NetBios:
        case ComputerNameKind::PhysicalNetBios: {
            // NetBios cuts the name to 15 characters before changing it to upper case.
            std::string n = host.substr(0, 15);
            for (auto& c : n) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return n;
        }
        case ComputerNameKind::DnsHostname:
        case ComputerNameKind::PhysicalDnsHostname:
            return host;
        case ComputerNameKind::DnsDomain:
        case ComputerNameKind::PhysicalDnsDomain:
            if (dot != std::string::npos) return node.substr(dot + 1);
            // An unreadable resolv.conf gives an empty domain, not nullopt.
            if (std::ifstream in("/etc/resolv.conf"); in) return resolv_conf_domain(in);
            return std::string();
    }
    // This line is reached only for a value outside the enum.
    return std::nullopt;
}

// Only AF_PACKET entries carry a link-layer address. IfAddrsPtr frees the list on every return,
// and the first match in getifaddrs order wins.
std::optional<std::array<uint8_t, 6>> first_adapter_mac() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return std::nullopt;
    const sys::IfAddrsPtr addrs(list);
    for (ifaddrs* a = addrs.get(); a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET || (a->ifa_flags & IFF_LOOPBACK)) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(a->ifa_addr);
        if (ll->sll_halen != 6) continue;
        std::array<uint8_t, 6> mac{};
        std::memcpy(mac.data(), ll->sll_addr, 6);
        return mac;
    }
    return std::nullopt;
}

// The SOCK_DGRAM hint only narrows the list of results; no socket is made. AddrInfoPtr takes the
// list even when the call fails.
Resolve resolve_ipv4(const std::string& name, uint32_t* address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* list = nullptr;
    const int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    const sys::AddrInfoPtr result(list);
    switch (rc) {
        case 0:
            break;
        case EAI_NONAME:
            return Resolve::HostNotFound;
        case EAI_NODATA:
        case EAI_ADDRFAMILY:
            return Resolve::NoData;
        default:
            return Resolve::Failed;
    }
    for (addrinfo* a = result.get(); a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            // The address is copied as it is stored, in network byte order.
            if (address) *address = reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            return Resolve::Found;
        }
    }
    // A lookup that succeeds but has no usable AF_INET entry is reported as NoData.
    return Resolve::NoData;
}

std::optional<uint32_t> parse_ipv4(const std::string& text) {
    // inet_pton reads a C string: a zero byte would end the text early.
    if (text.find('\0') != std::string::npos) return std::nullopt;
    in_addr a{};
    // A return value of 1 is the only success; 0 (bad text) and -1 both give nullopt.
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return std::nullopt;
    return a.s_addr;
}

// --- IcmpSocket -----------------------------------------------------------------

IcmpSocket::~IcmpSocket() = default;

// The moved-from socket is left with no descriptor and kind None, so it acts as an empty socket.
IcmpSocket::IcmpSocket(IcmpSocket&& other) noexcept
    : fd_(std::move(other.fd_)),
      kind_(std::exchange(other.kind_, Kind::None)),
      identifier_(other.identifier_) {}

IcmpSocket& IcmpSocket::operator=(IcmpSocket&& other) noexcept {
    if (this != &other) {
        fd_ = std::move(other.fd_);
        kind_ = std::exchange(other.kind_, Kind::None);
        identifier_ = other.identifier_;
    }
    return *this;
}

// The factory, when given, replaces socket(2) for both attempts. Each attempt is close-on-exec and
// non-blocking.
IcmpSocket IcmpSocket::open(uint16_t identifier, int* error, const SocketFactory& factory) {
    auto make = [&](int type) {
        const int flags = SOCK_CLOEXEC | SOCK_NONBLOCK;
        return factory ? factory(AF_INET, type | flags, IPPROTO_ICMP)
                       : ::socket(AF_INET, type | flags, IPPROTO_ICMP);
    };
    if (error) *error = 0;
    IcmpSocket s;
    s.identifier_ = identifier;
    s.fd_.reset(make(SOCK_RAW));
    if (s.fd_) {
        // ICMP_ECHOREPLY is type 0, so the filter below sets every bit except bit 0. The result is
        // that a failed setsockopt is ignored.
        s.kind_ = Kind::Raw;
        // A raw socket sees every ICMP message the host receives: only echo
        // replies pass (the datagram kind gets its own replies only anyway).
        // Where the filter is refused, the reply parser still sorts them out.
        const IcmpFilter filter{~(1u << ICMP_ECHOREPLY)};
        ::setsockopt(s.fd_.get(), SOL_RAW, kIcmpFilter, &filter, sizeof filter);
        return s;
    }
    // Any error other than a missing privilege ends the call without trying the datagram kind.
    if (errno != EPERM && errno != EACCES) {
        if (error) *error = errno;
        return {};
    }
    s.fd_.reset(make(SOCK_DGRAM));
    if (!s.fd_) {
        if (error) *error = errno;
        return {};
    }
    s.kind_ = Kind::Datagram;
    const int on = 1;
    ::setsockopt(s.fd_.get(), IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(identifier);
    if (::bind(s.fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        local.sin_port = 0;  // taken: let the kernel choose one
        ::bind(s.fd_.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local);
    }
    // The port is read back so that identifier() reports the port actually bound, even after the
    // fallback bind.
    socklen_t len = sizeof local;
    if (::getsockname(s.fd_.get(), reinterpret_cast<sockaddr*>(&local), &len) == 0)
        s.identifier_ = ntohs(local.sin_port);
    return s;
}

// The socket is non-blocking, so a full send buffer makes this return false instead of waiting. A
// partial send also counts as failure.
bool IcmpSocket::send_to(uint32_t address, std::span<const uint8_t> message) {
    if (!fd_) return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    for (;;) {
        const ssize_t n = ::sendto(fd_.get(), message.data(), message.size(), MSG_NOSIGNAL,
                                   reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (n < 0 && errno == EINTR) continue;
        return n == static_cast<ssize_t>(message.size());
    }
}

std::optional<size_t> IcmpSocket::receive(std::span<uint8_t> buffer, uint8_t* ttl) {
    if (ttl) *ttl = 0;
    if (!fd_) return std::nullopt;
    for (;;) {
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        msghdr msg{};
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        msg.msg_control = control;
        msg.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        // The loop is skipped when no ttl is asked for. A raw socket never turns on IP_RECVTTL, so
        // its ttl stays 0.
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c && ttl; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL &&
                c->cmsg_len >= CMSG_LEN(sizeof(int))) {
                int value = 0;
                std::memcpy(&value, CMSG_DATA(c), sizeof value);
                *ttl = static_cast<uint8_t>(value);
            }
        }
        // Without MSG_TRUNC, recvmsg returns at most the buffer size, so this clamp never cuts a
        // count.
        return static_cast<size_t>(n) < buffer.size() ? static_cast<size_t>(n) : buffer.size();
    }
}

}  // namespace zelm::net
