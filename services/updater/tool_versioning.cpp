#include "system/system.h"
#include "updater_internal.h"

VersioningOutcome RunToolVersioning(ServiceState& state) {
    GetMachineIdentity(state);
    if (CheckDomainHost(kIntranetDomains[0]) != 0 && CheckDomainHost(kIntranetDomains[1]) != 0) {
        zelm::sys::debug_output("CheckDomain() fail, skip.\n");
        return VersioningOutcome::OutsideDomain;
    }
    const auto tool = CurrentUpdaterConfig().versioning_tool;
    std::error_code ec;
    if (tool.empty() || !std::filesystem::exists(tool, ec)) {
        zelm::sys::debug_output("QVIT_ToolVersioning not found, skip.\n");
        return VersioningOutcome::ToolNotFound;
    }
    // A share that others may write would give each of them this account:
    // the tool starts only when no one else can have put it there.
    std::string refused;
    auto child = zelm::process::spawn_checked(tool, {"/guid", state.name, "/info", state.identity}, {},
                                              nullptr, &refused);
    if (!child) {
        if (!refused.empty()) zelm::sys::debug_output("QVIT_ToolVersioning not started: " + refused + "\n");
        return VersioningOutcome::StartFailed;
    }
    state.versioning_tool = std::move(child);
    return VersioningOutcome::Started;
}
