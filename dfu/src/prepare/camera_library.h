// The update library's own table of the camera access library
// (QuorvaneCamera.dll), separate from the tool's: the same file may be
// loaded by both. Process-wide; LoadCameraLibrary and UnloadCameraLibrary
// are serialised, the entries are used by one operation at a time.
#pragma once

#include <cstdint>
#include <string>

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

// The table (entries are null while nothing is loaded).
DfuCameraFunctionTable& dfu_camera_table();

// Keeps the caller's wide path of the library ("update_dll_path"); the
// caller keeps the text alive while it is set. NULL forgets it.
void dfu_set_camera_library_path(const wchar_t* path);
const wchar_t* dfu_camera_library_path();

// Ends the session and frees any library loaded before; loads the library
// from the kept path when that file exists, else "QuorvaneCamera.dll" beside
// the executable, else that name through the system search path; opens the
// camera with the ids. True when the
// camera is open and the entries are resolved. A failure to load or a
// missing init entry writes a line to the debug output.
bool LoadCameraLibrary(uint16_t vendor, uint16_t product);
// Ends the session when one is open, frees the library and clears every entry.
void UnloadCameraLibrary();

// Runs UnloadCameraLibrary when the scope ends.
struct CameraLibraryScope {
    CameraLibraryScope() = default;
    CameraLibraryScope(const CameraLibraryScope&) = delete;
    CameraLibraryScope& operator=(const CameraLibraryScope&) = delete;
    ~CameraLibraryScope() { UnloadCameraLibrary(); }
};
