/*
 * Keeps one process-wide table of the camera access library's entries, plus the caller's library
 * path under a separate mutex. Loading and unloading take the table's lock exclusively through
 * lock_table, while calls read the table under the shared lock handed out by
 * camera_library_detail. LoadCameraLibrary always unloads first, then opens the file chosen by
 * library_location and resolves the init entry. The other entries are looked up only after init
 * returns 0.
 */
#include "prepare/camera_library.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "system/system.h"
#include "system/utf.h"

namespace {

// Guards g_table (shared by calls, exclusive for load and unload).
std::shared_mutex g_table_lock;
DfuCameraFunctionTable g_table;
std::atomic<int> g_table_waiters{0};
// Guards g_path.
std::mutex g_path_mutex;
const wchar_t* g_path = nullptr;

// Takes the table exclusively, counting the wait.
std::unique_lock<std::shared_mutex> lock_table() {
    // The count rises before blocking and falls once the lock is held, so dfu_camera_table_waiters
    // sees only threads still waiting.
    ++g_table_waiters;
    std::unique_lock lock(g_table_lock);
    --g_table_waiters;
    return lock;
}

// Needs the exclusive lock. Clearing every entry lets a later call through the table find null and
// get kCamErrNotOpen instead of reaching the closed module.
void unload_locked() {
    // UnInit is resolved only after a successful init, so a library whose init failed is closed
    // without it.
    if (g_table.QuorvaneCam_UnInit) g_table.QuorvaneCam_UnInit(0);
    g_table.QuorvaneCam_Init_ID = nullptr;
    g_table.QuorvaneCam_UnInit = nullptr;
    g_table.SetASICRegister = nullptr;
    g_table.GetASICRegister = nullptr;
    g_table.GetSensorRegister = nullptr;
    g_table.O__O = nullptr;
    g_table.GetFnXUCtrl = nullptr;
    g_table.module.close();
}

bool is_file(const std::filesystem::path& path) {
    // The error_code overload makes an unreadable path count as no file instead of throwing.
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The kept path when it names an existing file; else the file beside the
// executable (searched first, as the system loader of the original platform
// does); else the bare name through the loader's search path.
std::string library_location() {
    const wchar_t* kept = dfu_camera_library_path();
    if (kept && *kept) {
        std::string path = zelm::sys::wide_to_utf8(kept);
        if (is_file(path)) return path;
    }
    const std::filesystem::path beside = zelm::sys::executable_dir() / kQuorvaneCameraFileName;
    if (is_file(beside)) return beside.string();
    return kQuorvaneCameraFileName;
}

}  // namespace

namespace camera_library_detail {
std::shared_mutex& table_lock() { return g_table_lock; }
const DfuCameraFunctionTable& table() { return g_table; }
}  // namespace camera_library_detail

// Read without the table lock, so the count may change right after.
int dfu_camera_table_waiters() { return g_table_waiters.load(); }

void dfu_set_camera_library_path(const wchar_t* path) {
    std::lock_guard lock(g_path_mutex);
    // Only the pointer is kept, not the text.
    g_path = path;
}

const wchar_t* dfu_camera_library_path() {
    std::lock_guard lock(g_path_mutex);
    return g_path;
}

bool LoadCameraLibrary(uint16_t vendor, uint16_t product) {
    const auto lock = lock_table();
    // On a failed init below, the module stays open with only the init entry set until the next
    // load or unload.
    unload_locked();
    g_table.module = zelm::dynlib::Module::open(library_location());
    if (!g_table.module) {
        zelm::sys::debug_output("Load QuorvaneCamera.dll fail\n");
        return false;
    }
    g_table.QuorvaneCam_Init_ID = g_table.module.entry<QuorvaneCam_Init_IDFn>("QuorvaneCam_Init_ID");
    if (!g_table.QuorvaneCam_Init_ID) {
        zelm::sys::debug_output("QuorvaneCam_Init is NULL\n");
        return false;
    }
    // A nonzero init result leaves every other entry null.
    if (g_table.QuorvaneCam_Init_ID(vendor, product) != 0) return false;
    g_table.QuorvaneCam_UnInit = g_table.module.entry<QuorvaneCam_UnInitFn>("QuorvaneCam_UnInit");
    g_table.SetASICRegister = g_table.module.entry<SetASICRegisterFn>("SetASICRegister");
    g_table.GetASICRegister = g_table.module.entry<GetASICRegisterFn>("GetASICRegister");
    g_table.GetSensorRegister = g_table.module.entry<GetSensorRegisterFn>("GetSensorRegister");
    g_table.O__O = g_table.module.entry<O__OFn>("O__O");
    g_table.GetFnXUCtrl = g_table.module.entry<GetFnXUCtrlFn>("GetFnXUCtrl");
    return true;
}

void UnloadCameraLibrary() {
    const auto lock = lock_table();
    unload_locked();
}
