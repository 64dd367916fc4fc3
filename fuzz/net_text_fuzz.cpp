// The texts that platform/net reads: resolv.conf for the DNS domain, and a
// dotted IPv4 address (the ping target), both with arbitrary bytes.
//
// Checks: the domain is the one a plain scan of the lines finds (the first
// line of "domain", a blank or tab, then the name up to a blank, tab or CR)
// and holds none of those characters; parse_ipv4 accepts exactly the texts
// of four decimal numbers 0..255 without leading zeros joined by dots, with
// their value, and agrees with inet_pton wherever the text has no zero byte.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

#include "net/net.h"

namespace {

std::string domain_by_scan(const std::string& text) {
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.size() < 7 || line.compare(0, 6, "domain") != 0 || (line[6] != ' ' && line[6] != '\t'))
            continue;
        size_t i = 7;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        std::string name;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') name += line[i++];
        return name;
    }
    return {};
}

// Four numbers 0..255 without leading zeros and three dots: the address in
// network byte order.
std::optional<uint32_t> dotted_quad(const std::string& text) {
    uint8_t parts[4];
    size_t i = 0;
    for (int p = 0; p < 4; ++p) {
        if (p > 0) {
            if (i >= text.size() || text[i] != '.') return std::nullopt;
            ++i;
        }
        const size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 4)
            value = value * 10 + static_cast<unsigned>(text[i++] - '0');
        const size_t digits = i - start;
        if (digits == 0 || digits > 3 || value > 255 || (digits > 1 && text[start] == '0'))
            return std::nullopt;
        parts[p] = static_cast<uint8_t>(value);
    }
    if (i != text.size()) return std::nullopt;
    uint32_t address = 0;
    for (int p = 3; p >= 0; --p) address = address << 8 | parts[p];  // first part in the lowest byte
    return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::istringstream conf(text);
    const std::string domain = zelm::net::resolv_conf_domain(conf);
    if (domain != domain_by_scan(text)) std::abort();
    if (domain.find_first_of(" \t\r\n") != std::string::npos) std::abort();

    const auto parsed = zelm::net::parse_ipv4(text);
    if (parsed != dotted_quad(text)) std::abort();
    if (text.find('\0') == std::string::npos) {
        in_addr a{};
        const bool ok = ::inet_pton(AF_INET, text.c_str(), &a) == 1;
        if (ok != parsed.has_value() || (ok && a.s_addr != *parsed)) std::abort();
    }
    return 0;
}
