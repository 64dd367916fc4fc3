#include <unistd.h>
#include <cctype>

#include "instance_internal.h"
#include "services.h"
#include "system/system.h"

namespace {

// Registry form: "{8-4-4-4-12}" hex digits, upper-cased; nullopt otherwise.
std::optional<std::string> registry_text(std::string_view guid) {
    if (guid.size() != 38 || guid.front() != '{' || guid.back() != '}') return std::nullopt;
    std::string out(guid);
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        const auto c = static_cast<unsigned char>(out[i]);
        if (dash ? c != '-' : !std::isxdigit(c)) return std::nullopt;
        out[i] = static_cast<char>(std::toupper(c));
    }
    return out;
}

// Binds the hidden window under a handle of its own: the process id, with a
// counter in the top byte when that name is taken (several records in one
// process). 0 when no socket can be bound.
uint32_t create_hidden_window(ServiceState& state) {
    const auto pid = static_cast<uint32_t>(::getpid());
    for (uint32_t k = 0; k < 256; ++k) {
        const uint32_t handle = (pid & 0x00FFFFFF) | (k << 24);
        int error = 0;
        auto socket = zelm::instance::WindowSocket::bind(zelm::instance::handle_window_name(handle), &error);
        if (socket) {
            state.window = std::move(socket);
            return handle;
        }
        if (error != EADDRINUSE) return 0;
    }
    return 0;
}

}  // namespace

bool CheckSingleInstance(ServiceState& state, InstanceHost* main_window, std::string_view guid,
                         bool only_one) {
    using namespace zelm::instance;
    if (!state.name.empty()) return true;
    const auto name = registry_text(guid);
    if (!name) return false;

    if (state.hidden_window != 0) zelm::sys::debug_output("HWND not null!\n");
    state.main_window = main_window;
    state.module_handle = OwnModuleHandle();
    state.name = *name;
    const std::string class_name = class_window_name(state.name);

    // Without a private folder there is no window and no lock: no copy can
    // be seen, which never means that another one runs.
    std::string folder_reason;
    if (!private_folder(&folder_reason)) {
        state.no_private_folder =
            "No private folder for the windows and the single-instance lock (" + folder_reason +
            "): set XDG_RUNTIME_DIR, HOME or TMPDIR to a folder that belongs to this user.\n";
        zelm::sys::debug_output(state.no_private_folder);
        state.name.clear();
        return false;
    }

    // Only a copy that is to run alone takes the lock (a copy let run beside
    // others never keeps a later single copy out); the one that holds it
    // answers at the class name.
    LockState lock_state = LockState::Failed;
    std::string reason;
    InstanceLock lock;
    if (only_one) lock = InstanceLock::acquire(state.name, lock_state, &reason);
    bool another = false;
    if (lock_state == LockState::Acquired) {
        state.lock = std::move(lock);
    } else if (only_one && !zelm::sys::shift_key_held()) {
        // A lock that cannot be taken may hide a running copy: this copy
        // does not run as the only one.
        another = true;
        zelm::sys::debug_output(lock_state == LockState::HeldElsewhere
                                    ? "There is already an instance of this application running. (MUTEX)"
                                    : "The single-instance lock cannot be taken: " + reason + "\n");
        WindowMessage activate;
        activate.message = WM_ACTIVATE;
        activate.wparam = 1;
        post_message(class_name, activate);
    }

    zelm::sys::debug_output(window_exists(class_name) ? "the instance already exist.\n"
                                                      : "the instance not found.\n");

    const uint32_t handle = create_hidden_window(state);
    if (handle == 0) {
        zelm::sys::debug_output("Create member class FAIL!\n");
        state.name.clear();
        // A refused copy ends even without a window to close.
        if (another) EndProcess(kInstanceExitCode);
        return false;
    }
    state.hidden_window = handle;
    // The class name belongs to the copy that holds the lock; a copy that
    // runs beside it, or is about to end, never takes it.
    if (state.lock.held()) state.class_window = WindowSocket::bind(class_name);

    if (another) {
        WindowMessage close;
        close.message = WM_CLOSE;
        InstanceWndProc(state, close);
        return false;
    }
    return true;
}
