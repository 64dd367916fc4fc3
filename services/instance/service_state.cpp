#include <dlfcn.h>
#include <unistd.h>
#include <cstdio>
#include <mutex>

#include "instance_internal.h"
#include "process/process.h"
#include "services.h"
#include "system/system.h"

namespace {

struct Hooks {
    std::mutex mutex;
    ProcessExit exit;
    LinkOpener opener;
};

Hooks& hooks() {
    static Hooks h;
    return h;
}

void exit_now(int code) {
    if (code < 0 || code > 255) {
        zelm::sys::debug_output("Exit code " + std::to_string(code) + "\n");
        code = 255;
    }
    std::fflush(nullptr);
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
    return state;
}

ProcessExit SetProcessExit(ProcessExit exit) {
    std::lock_guard lock(hooks().mutex);
    auto previous = std::move(hooks().exit);
    hooks().exit = std::move(exit);
    return previous;
}

LinkOpener SetLinkOpener(LinkOpener opener) {
    std::lock_guard lock(hooks().mutex);
    auto previous = std::move(hooks().opener);
    hooks().opener = std::move(opener);
    return previous;
}

void EndProcess(int code) {
    ProcessExit exit;
    {
        std::lock_guard lock(hooks().mutex);
        exit = hooks().exit;
    }
    if (exit) {
        exit(code);
        return;
    }
    exit_now(code);
}

bool OpenLink(const std::string& link) {
    LinkOpener opener;
    {
        std::lock_guard lock(hooks().mutex);
        opener = hooks().opener;
    }
    return opener ? opener(link) : open_with_xdg(link);
}

uint32_t OwnModuleHandle() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&OwnModuleHandle), &info) == 0) return 0;
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(info.dli_fbase));
}
