// The update library's own table of the camera access library
// (QuorvaneCamera.dll), separate from the tool's: the same file may be
// loaded by both. The table is process-wide and shared by every handle:
// calls through it hold its lock shared, loading and unloading hold it
// exclusively, so an unload (DFU_Finalize or DFU_Initialize on another
// handle) waits for the calls in flight, and a call after an unload finds
// its entry gone and fails with kCamErrNotOpen instead of calling into a
// freed library.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <type_traits>

#include "camera/camera_api.h"
#include "dynlib/dynlib.h"

struct DfuCameraFunctionTable {
    zelm::dynlib::Module module;
    QuorvaneCam_Init_IDFn QuorvaneCam_Init_ID = nullptr;
    QuorvaneCam_UnInitFn QuorvaneCam_UnInit = nullptr;  // set while a session is open
    SetASICRegisterFn SetASICRegister = nullptr;
    GetASICRegisterFn GetASICRegister = nullptr;
    GetSensorRegisterFn GetSensorRegister = nullptr;
    O__OFn O__O = nullptr;
    GetFnXUCtrlFn GetFnXUCtrl = nullptr;
};

namespace camera_library_detail {
std::shared_mutex& table_lock();
const DfuCameraFunctionTable& table();
}  // namespace camera_library_detail

// Runs fn(const DfuCameraFunctionTable&) with the table held steady (its
// lock shared). fn must not load or unload the library.
template <class Fn>
auto dfu_camera_call(Fn&& fn) -> std::invoke_result_t<Fn, const DfuCameraFunctionTable&> {
    std::shared_lock lock(camera_library_detail::table_lock());
    return fn(camera_library_detail::table());
}

// Calls one entry with the table held steady; kCamErrNotOpen when the entry
// is not loaded (never loaded, or unloaded since).
template <class Entry, class... Args>
int dfu_camera_invoke(Entry DfuCameraFunctionTable::*entry, Args... args) {
    return dfu_camera_call([&](const DfuCameraFunctionTable& t) {
        const Entry fn = t.*entry;
        return fn ? fn(args...) : kCamErrNotOpen;
    });
}

// Whether the entry is loaded now (it may be unloaded right after).
template <class Entry>
bool dfu_camera_has(Entry DfuCameraFunctionTable::*entry) {
    return dfu_camera_call([&](const DfuCameraFunctionTable& t) { return t.*entry != nullptr; });
}

// Keeps the caller's wide path of the library ("update_dll_path"); the
// caller keeps the text alive while it is set. NULL forgets it.
void dfu_set_camera_library_path(const wchar_t* path);
const wchar_t* dfu_camera_library_path();

// Ends the session and frees any library loaded before; loads the library
// from the kept path when that file exists, else "QuorvaneCamera.dll" beside
// the executable, else that name through the system search path; opens the
// camera with the ids. True when the camera is open and the entries are
// resolved. A failure to load or a missing init entry writes a line to the
// debug output. Waits for calls in flight.
bool LoadCameraLibrary(uint16_t vendor, uint16_t product);
// Ends the session when one is open, frees the library and clears every
// entry. Waits for calls in flight.
void UnloadCameraLibrary();

// Loads and unloads waiting for calls in flight right now (for tests that
// race them).
int dfu_camera_table_waiters();

// Runs UnloadCameraLibrary when the scope ends.
struct CameraLibraryScope {
    CameraLibraryScope() = default;
    CameraLibraryScope(const CameraLibraryScope&) = delete;
    CameraLibraryScope& operator=(const CameraLibraryScope&) = delete;
    ~CameraLibraryScope() { UnloadCameraLibrary(); }
};
