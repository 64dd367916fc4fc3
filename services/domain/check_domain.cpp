/*
 * Decides whether the machine is in one of two intranet domains by comparing its DNS domain name,
 * resolving that name and pinging an intranet host. A process-wide hook slot holds a
 * DomainEnvironment. Its empty members fall back to the real system calls, so each step can be
 * replaced through SetDomainEnvironment.
 */
#include "services.h"
#include "system/hook.h"
#include "system/system.h"

namespace {

zelm::sys::HookSlot<DomainEnvironment>& slot() {
    static zelm::sys::HookSlot<DomainEnvironment> s;
    return s;
}

DomainEnvironment current() { return slot().get(); }

bool ping_intranet_host(IcmpReply& reply) {
    IcmpPinger pinger;
    icmp_ping_init(pinger);
    return icmp_ping_host(pinger, &reply) == 1;
}

}  // namespace

DomainEnvironment SetDomainEnvironment(DomainEnvironment environment) {
    return slot().install(std::move(environment));
}

int CheckDomainHost(const std::string& name) {
    using zelm::sys::debug_output;
    // This is a local copy, so one check uses one set of hooks from start to end.
    const DomainEnvironment env = current();
    const auto domain =
        env.dns_domain ? env.dns_domain() : zelm::net::computer_name(zelm::net::ComputerNameKind::DnsDomain);
    // The comparison is exact and case-sensitive, and having no domain at all counts as a
    // mismatch.
    if (!domain || *domain != name) {
        debug_output("host not match\n");
        return 1;
    }
    const auto found = env.resolve ? env.resolve(name) : zelm::net::resolve_ipv4(name);
    // Every resolve outcome except Found ends the check with 1.
    switch (found) {
        case zelm::net::Resolve::Found:
            break;
        case zelm::net::Resolve::HostNotFound:
            debug_output("Host not found\n");
            return 1;
        case zelm::net::Resolve::NoData:
            debug_output("No data record found\n");
            return 1;
        case zelm::net::Resolve::Failed:
            debug_output("Function failed with error\n");
            return 1;
    }
    debug_output("Check domain OK\n");
    IcmpReply reply;
    const bool answered = env.ping_intranet_host ? env.ping_intranet_host(reply) : ping_intranet_host(reply);
    if (answered) {
        debug_output("PING OK\n");
        return 0;
    }
    debug_output("PING FAIL\n");
    debug_output("Host connect fail");
    return 1;
}

bool CheckDomain() {
    // The second domain is tried only when the first fails; 0 from either one gives true.
    return CheckDomainHost(kIntranetDomains[0]) == 0 || CheckDomainHost(kIntranetDomains[1]) == 0;
}
