// platform/net: the computer's names, its first network adapter, name
// look-ups and ICMP echo sockets, in place of GetComputerNameEx,
// GetAdaptersInfo, gethostbyname/inet_addr and Winsock raw ICMP sockets.
//
// This is the interface that the rest of the project uses; the Linux file
// beside it (linux_net.cpp) implements it with uname, /etc/resolv.conf,
// getifaddrs, getaddrinfo and socket(2). Every operation is mandatory;
// failures are reported as stated on each one, never by throwing. None of
// the name functions sends anything over the network; resolve_ipv4 may ask
// the configured resolver.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>

#include "system/unique_fd.h"

namespace zelm::net {

enum class ComputerNameKind {
    NetBios,          // the host name up to its first ".", upper-case, at most 15 characters
    DnsHostname,      // the host name up to its first "."
    DnsDomain,        // the host name's part after its first ".", else the
                      // "domain" line of /etc/resolv.conf, else empty
    PhysicalNetBios,  // the same three again: this machine is no cluster node
    PhysicalDnsHostname,
    PhysicalDnsDomain,
};

// The domain of resolv.conf text: the value of its first "domain" line (the
// keyword, a blank or tab, then the name up to the next blank, tab or CR);
// empty when there is none or that line holds no name.
std::string resolv_conf_domain(std::istream& in);

// nullopt only when the system's names cannot be read.
std::optional<std::string> computer_name(ComputerNameKind kind);

// The hardware address of the first adapter that getifaddrs lists which is
// not a loopback and has a 6-byte address; nullopt when there is none or the
// list cannot be read.
std::optional<std::array<uint8_t, 6>> first_adapter_mac();

enum class Resolve { Found, HostNotFound, NoData, Failed };
// IPv4 look-up (getaddrinfo, AF_INET); *address (network byte order) is set
// when Found.
Resolve resolve_ipv4(const std::string& name, uint32_t* address = nullptr);
// A dotted IPv4 address (inet_pton); nullopt for anything else, a text
// holding a zero byte too.
std::optional<uint32_t> parse_ipv4(const std::string& text);

// Creates a socket; socket(2) by default. Tests replace it to refuse a kind.
using SocketFactory = std::function<int(int domain, int type, int protocol)>;

// An ICMPv4 echo socket. Move-only; closes with the object.
class IcmpSocket {
public:
    enum class Kind {
        None,
        Raw,       // SOCK_RAW: received packets start with the IP header;
                   // an ICMP filter lets only echo replies through
        Datagram,  // SOCK_DGRAM (unprivileged ping): packets start with ICMP
    };

    IcmpSocket() = default;
    ~IcmpSocket();
    IcmpSocket(IcmpSocket&& other) noexcept;
    IcmpSocket& operator=(IcmpSocket&& other) noexcept;
    IcmpSocket(const IcmpSocket&) = delete;
    IcmpSocket& operator=(const IcmpSocket&) = delete;

    // A raw socket; when that needs a privilege this process lacks (EPERM,
    // EACCES), a datagram socket. An empty socket when neither opens;
    // *error (when given) holds the errno value of the last attempt.
    // A datagram socket is bound to `identifier`, which the kernel then
    // writes as the echo identifier (see identifier()).
    static IcmpSocket open(uint16_t identifier, int* error = nullptr, const SocketFactory& factory = {});

    explicit operator bool() const { return fd_.valid(); }
    Kind kind() const { return kind_; }
    int fd() const { return fd_.get(); }
    // The identifier that echo requests carry on the wire and replies must
    // match: the one asked for, or for a datagram socket whose bind to it
    // failed, the one the kernel chose.
    uint16_t identifier() const { return identifier_; }

    // Sends one ICMP message to an IPv4 address (network byte order).
    bool send_to(uint32_t address, std::span<const uint8_t> message);
    // One waiting packet, without blocking: its size (bytes beyond the
    // buffer are dropped) or nullopt when none waits. *ttl gets the TTL of
    // a datagram socket's packet (0 when unknown).
    std::optional<size_t> receive(std::span<uint8_t> buffer, uint8_t* ttl = nullptr);

private:
    sys::UniqueFd fd_;
    Kind kind_ = Kind::None;
    uint16_t identifier_ = 0;
};

}  // namespace zelm::net
