// The tool's bridge to the camera access library QuorvaneCamera.dll: which
// copy of the file to load, its version, loading it for one camera into the
// tool's own CameraFunctionTable, and unloading it.
//
// Which copy: the file beside the tool, by its full path; else the copy
// extracted from the program's RCDATA 146 into an unnamed file (O_TMPFILE in
// the temp folder, else a memory file) and loaded through its descriptor,
// "/proc/self/fd/N"; else, when extraction fails, the name through the
// loader's search path. No other account can reach or replace the unnamed
// copy, and nothing of it outlives the process. LoadedPath() is the file
// actually loaded; the update library gets that path ("update_dll_path"), so
// both users share one loaded library and its counted camera sessions. The
// update library keeps that path and may load it at any later time, so the
// copy is extracted once and its descriptor stays open for the life of the
// bridge: the path never comes to name another file of the process.
//
// Locking: every call through the table goes through Call(), which holds
// the bridge's lock shared; CameraInit and CameraUnInit hold it exclusively,
// so they wait for calls in flight and no call sees a library being
// unloaded. CameraInit may be called with the dialog lock held; a function
// given to Call() must not take the dialog lock and must not call
// CameraInit or CameraUnInit.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <type_traits>

#include "camera/camera_api.h"
#include "dynlib/dynlib.h"
#include "system/unique_fd.h"

namespace tarnwick {

// The module and one pointer per entry, all null while no library is loaded.
// Callers test an entry for null before calling it.
struct CameraFunctionTable {
    zelm::dynlib::Module module;
    QuorvaneCam_Init_IDFn QuorvaneCam_Init_ID = nullptr;
    QuorvaneCam_UnInitFn QuorvaneCam_UnInit = nullptr;
    Get_information_OSFn Get_information_OS = nullptr;
    SetASICRegisterFn SetASICRegister = nullptr;
    GetASICRegisterFn GetASICRegister = nullptr;
    GetASICRegister_Leng4Fn GetASICRegister_Leng4 = nullptr;
    GetSubVersionFn GetSubVersion = nullptr;
    O__OFn O__O = nullptr;
    ResetFn Reset = nullptr;
    Get_FlashTypeFn Get_FlashType = nullptr;
    Get_FlashSizeFn Get_FlashSize = nullptr;
    Get_FlashTypeNameFn Get_FlashTypeName = nullptr;
    GetFnXUCtrlFn GetFnXUCtrl = nullptr;
    SetFnXUCtrlFn SetFnXUCtrl = nullptr;
    CheckWriteProtectedFn CheckWriteProtected = nullptr;
    Upload_FWFn Upload_FW = nullptr;
    Erase_SectorFn Erase_Sector = nullptr;
    SetProductStringFn SetProductString = nullptr;
};

// The four numbers of the library's fixed file version.
struct CameraDllVersion {
    uint32_t major = 0, minor = 0, build = 0, revision = 0;
};

struct CameraBridgeFolders {
    std::filesystem::path tool_folder;  // where a copy beside the tool is looked for
};

class CameraBridge {
public:
    explicit CameraBridge(CameraBridgeFolders folders);
    ~CameraBridge();  // CameraUnInit
    CameraBridge(const CameraBridge&) = delete;
    CameraBridge& operator=(const CameraBridge&) = delete;

    // Reads the version of the copy that CameraInit will load: the file
    // beside the tool, else the extracted copy (extracting it when missing).
    // False when no copy can be had or it carries no version.
    bool GetCameraDllVersion(CameraDllVersion* version = nullptr);

    // Unloads first (ending the bridge's session), loads the library, opens
    // the camera with QuorvaneCam_Init_ID and resolves every entry. False
    // when the library does not load, has no QuorvaneCam_Init_ID or cannot
    // open the camera; the library is then unloaded again and the table
    // stays empty.
    bool CameraInit(uint16_t vid, uint16_t pid);

    // Ends the session, unloads the library and clears the table. The
    // extracted copy stays open for the update library, which may still load
    // the path it was handed; it goes with the bridge. Waits for calls in
    // flight. Always true.
    bool CameraUnInit();

    // Runs fn(const CameraFunctionTable&) with the table held steady.
    template <class Fn>
    auto Call(Fn&& fn) const -> std::invoke_result_t<Fn, const CameraFunctionTable&> {
        std::shared_lock lock(mutex_);
        return fn(table_);
    }

    // The file actually loaded; empty while none is.
    std::filesystem::path LoadedPath() const;
    // LoadedPath() as a wide text for the update library, valid for the life
    // of the process (the library keeps the pointer); null while none is
    // loaded.
    const wchar_t* LoadedPathForUpdateLibrary() const;

    // The extracted copy's descriptor path (empty before an extraction), and
    // whether a copy beside the tool was found.
    std::filesystem::path TempPath() const;
    bool BesideTool() const;

private:
    void unload_locked();
    bool extract_locked();

    CameraBridgeFolders folders_;
    mutable std::shared_mutex mutex_;
    CameraFunctionTable table_;
    std::filesystem::path beside_path_;
    zelm::sys::UniqueFd temp_copy_;    // the extracted copy, read-only
    std::filesystem::path temp_path_;  // its descriptor path
    std::filesystem::path loaded_path_;
    const wchar_t* loaded_wide_ = nullptr;
    bool beside_tool_ = false;
};

// The tool's process-wide bridge: the executable's folder.
CameraBridge& ToolCameraBridge();

// The three operations on the process-wide bridge.
bool GetCameraDllVersion(CameraDllVersion* version = nullptr);
bool CameraInit(uint16_t vid, uint16_t pid);
bool CameraUnInit();

}  // namespace tarnwick
