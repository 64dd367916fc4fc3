
/*
 * Builds a colon-separated text that identifies this machine and stores it, cut to kIdentityLimit
 * characters, in the service state. The six computer names and the first adapter's MAC come from
 * the installed IdentitySource when its functions are set, and from the system otherwise.
 * SetIdentitySource swaps the source in the hook slot and returns the previous one.
 */
#include "process/process.h"
#include "services.h"
#include "system/hook.h"
#include "utilities.h"

namespace {

constexpr size_t kIdentityLimit = 4160;  // characters
// When no adapter address can be read, every byte of the MAC takes this value, so the identity
// still ends in a full six-byte address.
constexpr uint8_t kUnknownMacByte = 0x87;

zelm::sys::HookSlot<IdentitySource>& slot() {
    static zelm::sys::HookSlot<IdentitySource> s;
    return s;
}

std::array<std::string, 6> system_names() {
    using zelm::net::ComputerNameKind;
    constexpr ComputerNameKind kinds[6] = {
        ComputerNameKind::NetBios,
        ComputerNameKind::DnsHostname,
        ComputerNameKind::DnsDomain,
        ComputerNameKind::PhysicalNetBios,
        ComputerNameKind::PhysicalDnsHostname,
        ComputerNameKind::PhysicalDnsDomain,
    };
    std::array<std::string, 6> names;
    // A name the system cannot give becomes empty, so its place still adds a lone ':' and the
    // positions of the later parts do not shift.
    for (size_t i = 0; i < 6; ++i) names[i] = zelm::net::computer_name(kinds[i]).value_or("");
    return names;
}

}  // namespace

IdentitySource SetIdentitySource(IdentitySource source) { return slot().install(std::move(source)); }

void GetMachineIdentity(ServiceState& state) {
    const IdentitySource source = slot().get();
    const auto names = source.computer_names ? source.computer_names() : system_names();
    const auto mac = (source.first_adapter_mac ? source.first_adapter_mac() : zelm::net::first_adapter_mac())
                         .value_or(std::array<uint8_t, 6>{kUnknownMacByte, kUnknownMacByte, kUnknownMacByte,
                                                          kUnknownMacByte, kUnknownMacByte, kUnknownMacByte});
    std::string text;
    for (const auto& name : names) text += name + ":";
    text += zelm::process::self_path().string() + ":";
    char hex[32];
    // Every part ends in ':': six names, then the program path, then the MAC, e.g.
    // "00-1A-2B-3C-4D-5E:". That is 18 characters plus the terminator, which fits the 32-byte
    // buffer.
    std::snprintf(hex, sizeof hex, "%02X-%02X-%02X-%02X-%02X-%02X:", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    text += hex;
    state.identity = CutToChars(std::move(text), kIdentityLimit);
}
