/*
 * Chooses which copy of the camera library to load, reads its version, loads it for one camera
 * into a table of entry points and unloads it, all under one reader-writer lock.
 * GetCameraDllVersion and CameraInit make the same choice: the file beside the tool first, else a
 * copy extracted at most once and reused through its descriptor path. CameraInit always unloads
 * before loading, so the bridge holds at most one library, and each failure after the module opens
 * unloads it again. The free functions at the end forward to one process-wide bridge, built on the
 * executable's folder at first use.
 */
#include "bridge/camera_bridge.h"

#include <mutex>
#include <set>
#include <system_error>

#include "debug_logger.h"
#include "resources/resources.h"
#include "system/file_trust.h"
#include "system/system.h"
#include "system/utf.h"
#include "utilities.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception;
// an empty path is refused without touching the filesystem.
bool is_file(const fs::path& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// Wide paths handed out stay valid for the process: the update library
// keeps the pointer. One entry per distinct path.
const wchar_t* interned(const fs::path& p) {
    // Function-local statics, so every bridge shares one set of texts; the mutex guards concurrent
    // inserts from different bridges.
    static std::mutex mutex;
    static std::set<std::wstring> texts;
    std::lock_guard lock(mutex);
    // For a path already present, insert returns the existing element, so one path always yields
    // the same pointer; std::set nodes do not move on later inserts, so pointers handed out
    // earlier stay valid.
    return texts.insert(zelm::sys::utf8_to_wide(p.string())).first->c_str();
}

}  // namespace

// Members are initialized in declaration order, and folders_ is declared before beside_path_, so
// folders_ already holds the moved-in folder when beside_path_ is built from it.
CameraBridge::CameraBridge(CameraBridgeFolders folders)
    : folders_(std::move(folders)), beside_path_(folders_.tool_folder / kQuorvaneCameraFileName) {}

// Unloads through the locked path; temp_copy_ closes afterwards with the other members.
CameraBridge::~CameraBridge() { CameraUnInit(); }

// Callers must hold mutex_ exclusively. On failure temp_copy_ stays empty and temp_path_ keeps its
// old value, so the next caller tries the extraction again.
bool CameraBridge::extract_locked() {
    temp_copy_ = ExtractCameraDllToUnnamedFile();
    if (!temp_copy_) return false;
    // This path names the open descriptor, so it stays usable only while temp_copy_ stays open.
    temp_path_ = zelm::sys::descriptor_path(temp_copy_.get());
    return true;
}

bool CameraBridge::GetCameraDllVersion(CameraDllVersion* version) {
    // Exclusive, not shared: this call may extract and so write temp_copy_, temp_path_ and
    // beside_tool_.
    std::unique_lock lock(mutex_);
    DBG_LOG("Try to get dll version");
    if (temp_copy_) DBG_LOG("%s exist", temp_path_.c_str());

    fs::path file;
    if (is_file(beside_path_)) {
        beside_tool_ = true;
        file = beside_path_;
    } else {
        // Extracts only when no copy is held yet; repeated calls read the same descriptor path.
        if (!temp_copy_ && !extract_locked()) {
            DBG_LOG("extra dll fail");
            return false;
        }
        file = temp_path_;
    }
    CameraDllVersion v;
    // Only a result of exactly 1 counts as success; any other result returns false and leaves
    // *version untouched.
    if (GetFileVersionNumbers(file, v.minor, v.build, v.revision) != 1) return false;
    v.major = GetFileVersionMajor();
    // A null version is allowed: the call then only reports whether a version can be read.
    if (version) *version = v;
    return true;
}

// Callers must hold mutex_ exclusively. QuorvaneCam_UnInit is resolved only after the camera
// opened, so a library whose device init failed is closed without an UnInit call.
void CameraBridge::unload_locked() {
    if (table_.QuorvaneCam_UnInit) table_.QuorvaneCam_UnInit(0);
    // The module is moved out and the table reset before closing, so every entry pointer is
    // already null when the library goes away.
    zelm::dynlib::Module module = std::move(table_.module);
    table_ = CameraFunctionTable{};
    module.close();
    loaded_path_.clear();
    loaded_wide_ = nullptr;
}

bool CameraBridge::CameraInit(uint16_t vid, uint16_t pid) {
    std::unique_lock lock(mutex_);
    DBG_LOG("Camera init.");
    // Ends any earlier session first; every return below leaves either a fully loaded table or an
    // empty one.
    unload_locked();

    fs::path path;
    if (is_file(beside_path_)) {
        beside_tool_ = true;
        path = beside_path_;
        table_.module = zelm::dynlib::Module::open(path.string());
    } else if (!temp_copy_) {
        DBG_LOG("Extract resource : an unnamed file");
        const bool extracted = extract_locked();
        DBG_LOG("Extract done");
        if (extracted) {
            DBG_LOG("Extract success, load it");
            path = temp_path_;
            table_.module = zelm::dynlib::Module::open(path.string());
            DBG_LOG("Extract success, load it.");
        } else {
            DBG_LOG("Extract failed");
            // Opened by bare name, so path stays empty here and is filled in later from the
            // address of a resolved entry.
            table_.module = zelm::dynlib::Module::open(kQuorvaneCameraFileName);
        }
    } else {
        // A copy extracted by an earlier call (version read or init) is reused rather than
        // extracted again.
        DBG_LOG("load exist");
        path = temp_path_;
        table_.module = zelm::dynlib::Module::open(path.string());
        DBG_LOG("load exist.");
    }

    // The table was reset by unload_locked above, so nothing needs undoing on this failure.
    if (!table_.module) {
        zelm::sys::debug_output("Load QuorvaneCamera.dll fail\n");
        DBG_LOG("Load quorvanecamera fail");
        return false;
    }

    DBG_LOG("Init init ptr");
    const zelm::dynlib::Module& m = table_.module;
    // Only this entry is resolved before the device opens; the rest wait until QuorvaneCam_Init_ID
    // succeeds.
    table_.QuorvaneCam_Init_ID = m.entry<QuorvaneCam_Init_IDFn>("QuorvaneCam_Init_ID");
    if (!table_.QuorvaneCam_Init_ID) {
        DBG_LOG("QuorvaneCamera init fail\r\n");
        zelm::sys::debug_output("QuorvaneCam_Init is NULL\n");
        unload_locked();
        return false;
    }
    // Loaded by name: the file the loader found.
    if (path.empty())
        path = zelm::res::module_path(reinterpret_cast<const void*>(table_.QuorvaneCam_Init_ID));

    DBG_LOG("Init device 0x%04X/0x%04X", vid, pid);
    // Any nonzero result is failure. QuorvaneCam_UnInit is still null at this point, so the unload
    // below closes the module without calling it.
    if (table_.QuorvaneCam_Init_ID(vid, pid) != 0) {
        DBG_LOG("QuorvaneCamera init device fail\r\n");
        zelm::sys::debug_output("QuorvaneCam_Init ini device fail\n");
        unload_locked();
        return false;
    }

    DBG_LOG("init ok, update ptr.");
    // Entries missing from the library stay null; callers test each one before use.
    table_.QuorvaneCam_UnInit = m.entry<QuorvaneCam_UnInitFn>("QuorvaneCam_UnInit");
    table_.Get_information_OS = m.entry<Get_information_OSFn>("Get_information_OS");
    table_.SetASICRegister = m.entry<SetASICRegisterFn>("SetASICRegister");
    table_.GetASICRegister = m.entry<GetASICRegisterFn>("GetASICRegister");
    table_.GetASICRegister_Leng4 = m.entry<GetASICRegister_Leng4Fn>("GetASICRegister_Leng4");
    table_.GetSubVersion = m.entry<GetSubVersionFn>("GetSubVersion");
    table_.O__O = m.entry<O__OFn>("O__O");
    table_.Reset = m.entry<ResetFn>("Reset");
    table_.Get_FlashType = m.entry<Get_FlashTypeFn>("Get_FlashType");
    table_.Get_FlashSize = m.entry<Get_FlashSizeFn>("Get_FlashSize");
    table_.Get_FlashTypeName = m.entry<Get_FlashTypeNameFn>("Get_FlashTypeName");
    table_.GetFnXUCtrl = m.entry<GetFnXUCtrlFn>("GetFnXUCtrl");
    table_.SetFnXUCtrl = m.entry<SetFnXUCtrlFn>("SetFnXUCtrl");
    table_.CheckWriteProtected = m.entry<CheckWriteProtectedFn>("CheckWriteProtected");
    table_.Upload_FW = m.entry<Upload_FWFn>("Upload_FW");
    table_.Erase_Sector = m.entry<Erase_SectorFn>("Erase_Sector");
    table_.SetProductString = m.entry<SetProductStringFn>("SetProductString");
    // Both loaded-path members are set only after full success, so readers see an empty path and a
    // null pointer for any failed init.
    loaded_path_ = path;
    // Interned so the pointer outlives this load and later unloads.
    loaded_wide_ = interned(path);
    return true;
}

bool CameraBridge::CameraUnInit() {
    std::unique_lock lock(mutex_);
    unload_locked();
    return true;
}

fs::path CameraBridge::LoadedPath() const {
    std::shared_lock lock(mutex_);
    return loaded_path_;
}

const wchar_t* CameraBridge::LoadedPathForUpdateLibrary() const {
    std::shared_lock lock(mutex_);
    return loaded_wide_;
}

fs::path CameraBridge::TempPath() const {
    std::shared_lock lock(mutex_);
    return temp_path_;
}

bool CameraBridge::BesideTool() const {
    std::shared_lock lock(mutex_);
    return beside_tool_;
}

// Function-local static: built on the first call with thread-safe initialization, destroyed at
// exit, and its destructor unloads the library.
CameraBridge& ToolCameraBridge() {
    static CameraBridge bridge({zelm::sys::executable_dir()});
    return bridge;
}

bool GetCameraDllVersion(CameraDllVersion* version) {
    return ToolCameraBridge().GetCameraDllVersion(version);
}
bool CameraInit(uint16_t vid, uint16_t pid) { return ToolCameraBridge().CameraInit(vid, pid); }
bool CameraUnInit() { return ToolCameraBridge().CameraUnInit(); }

}  // namespace tarnwick
