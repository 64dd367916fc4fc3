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
    auto child = zelm::process::spawn(tool, {"/guid", state.name, "/info", state.identity});
    if (!child) return VersioningOutcome::StartFailed;
    state.versioning_tool = std::move(child);
    return VersioningOutcome::Started;
}
