/*
 * Keeps the process's one ServiceState record and two replaceable hooks: how the process ends and
 * how a link is opened. Each hook lives in a function-local static slot. EndProcess and OpenLink
 * use the installed handler when there is one, else the built-in default. The default exit flushes
 * the C streams and removes the process's window paths before _exit, because no destructor runs
 * after it. OwnModuleHandle derives the module handle from this program's load address.
 */
#include <dlfcn.h>
#include <unistd.h>
#include <cstdio>

#include "instance_internal.h"
#include "process/process.h"
#include "services.h"
#include "system/hook.h"
#include "system/system.h"

namespace {

// A function-local static is built on first use, so a hook can be installed from another file's
// static initialiser without depending on initialisation order.
zelm::sys::HookSlot<ProcessExit>& exit_slot() {
    static zelm::sys::HookSlot<ProcessExit> slot;
    return slot;
}

zelm::sys::HookSlot<LinkOpener>& opener_slot() {
    static zelm::sys::HookSlot<LinkOpener> slot;
    return slot;
}

void exit_now(int code) {
    // For example, 888 writes "Exit code 888" and the process ends with 255.
    if (code < 0 || code > 255) {
        zelm::sys::debug_output("Exit code " + std::to_string(code) + "\n");
        code = 255;
    }
    // Flushing all C streams is needed because _exit skips the usual stdio cleanup.
    std::fflush(nullptr);
    // No destructor runs after this: the windows' paths go here.
    zelm::instance::remove_own_windows();
    ::_exit(code);
}

bool open_with_xdg(const std::string& link) {
    auto child = zelm::process::spawn("/usr/bin/xdg-open", {link});
    return static_cast<bool>(child);  // handed to the reaper when it outlives this call
}

}  // namespace

ServiceState& TheServiceState() {
    static ServiceState state;
    return state;
}

ServiceState& ResetServiceState(ServiceState& state) {
    state.hidden_window = 0;
    state.main_window = nullptr;
    state.instance_list.clear();
    state.module_handle = 0;
    state.name.clear();
    state.sender_name.clear();
    state.updater_info_path.clear();
    state.identity.clear();
    state.versioning_tool = {};
    state.updater = {};
    state.window = {};
    state.class_window = {};
    state.lock = {};
    state.no_private_folder.clear();
    return state;
}

ProcessExit SetProcessExit(ProcessExit exit) { return exit_slot().install(std::move(exit)); }

LinkOpener SetLinkOpener(LinkOpener opener) { return opener_slot().install(std::move(opener)); }

// An installed handler replaces the default completely. If it returns, EndProcess returns too, so
// callers such as CheckSingleInstance must carry on without the process having ended.
void EndProcess(int code) {
    const ProcessExit exit = exit_slot().get();
    if (exit) {
        exit(code);
        return;
    }
    exit_now(code);
}

bool OpenLink(const std::string& link) {
    const LinkOpener opener = opener_slot().get();
    return opener ? opener(link) : open_with_xdg(link);
}

// Calls dladdr on a function of this object to find the object's load base, then keeps its low 32
// bits. Returns 0 when dladdr finds no object.
uint32_t OwnModuleHandle() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&OwnModuleHandle), &info) == 0) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.dli_fbase));
}
