#include "prepare/camera_library.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "system/system.h"
#include "system/utf.h"

namespace {

std::mutex g_mutex;
DfuCameraFunctionTable g_table;
const wchar_t* g_path = nullptr;

void unload_locked() {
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
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

// The kept path when it names an existing file; else the file beside the
// executable (searched first, as the system loader of the original platform
// does); else the bare name through the loader's search path.
std::string library_location() {
    if (g_path && *g_path) {
        std::string path = zelm::sys::wide_to_utf8(g_path);
        if (is_file(path)) return path;
    }
    const std::filesystem::path beside = zelm::sys::executable_dir() / kQuorvaneCameraFileName;
    if (is_file(beside)) return beside.string();
    return kQuorvaneCameraFileName;
}

}  // namespace

DfuCameraFunctionTable& dfu_camera_table() { return g_table; }

void dfu_set_camera_library_path(const wchar_t* path) {
    std::lock_guard lock(g_mutex);
    g_path = path;
}

const wchar_t* dfu_camera_library_path() {
    std::lock_guard lock(g_mutex);
    return g_path;
}

bool LoadCameraLibrary(uint16_t vendor, uint16_t product) {
    std::lock_guard lock(g_mutex);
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
    std::lock_guard lock(g_mutex);
    unload_locked();
}
