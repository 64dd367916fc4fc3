// The dump of a "57" chip through the camera library: the whole flash into
// Dump.bin beside the program, with chip register 0x2C09 cleared for the
// read and restored after it, then a rescan (in a window run).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <new>
#include <vector>

#include "bridge/camera_bridge.h"
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/erase_dump_detach/run.h"
#include "flows/raw_flash/facts.h"
#include "system/file_io.h"
#include "system/file_trust.h"

namespace tarnwick {

namespace {

constexpr uint32_t kDefaultFlashType = 0x1002D;
constexpr uint32_t kUnknownSizeBytes = 0x40000;  // 2 Mbit
constexpr uint32_t kMaxDumpBytes = 0x10000000;   // as the update library's dump
constexpr uint16_t kDumpRegister = 0x2C09;

// Writes the whole buffer; false (and no file of its own left) when it
// cannot be opened, written or closed completely. Never waits on a FIFO,
// nor writes through another account's entry in a shared folder.
bool WriteDumpFile(CKestrunDlg& dlg, const std::filesystem::path& path, const std::vector<uint8_t>& data) {
    zelm::sys::UniqueFd out = zelm::sys::open_for_writing(path);
    if (!out) {
        dlg.Log("Cannot open Dump.bin.\r\n");
        return false;
    }
    struct stat written {};
    const bool regular = ::fstat(out.get(), &written) == 0 && S_ISREG(written.st_mode);
    const bool complete = zelm::sys::write_all(out.get(), data.data(), data.size());
    if (!out.reset() || !complete) {
        dlg.Log("Cannot write Dump.bin.\r\n");
        // Only the file just written goes, not what the name leads to now.
        struct stat entry {};
        if (regular && ::lstat(path.c_str(), &entry) == 0 && entry.st_dev == written.st_dev &&
            entry.st_ino == written.st_ino)
            ::unlink(path.c_str());
        return false;
    }
    return true;
}

int32_t DumpRawFlash(CKestrunDlg& dlg, const CameraFunctionTable& t) {
    if (t.Upload_FW == nullptr || t.Get_FlashType == nullptr || t.Get_FlashSize == nullptr ||
        t.GetASICRegister == nullptr || t.SetASICRegister == nullptr) {
        return DFU_ERR_ARGUMENT;
    }
    uint32_t type = kDefaultFlashType;
    if (t.Get_FlashType(&type) != kCamOk) {
        dlg.Log("[WARNING] Unknown flash type!\r\n");
        type = kDefaultFlashType;
    }
    uint32_t size = 0;
    if (t.Get_FlashSize(type, &size) != kCamOk) {
        dlg.Log("Unknown flash size, dump 2Mbit \r\n");
        size = kUnknownSizeBytes;
    }
    if (type == 0) type = kDefaultFlashType;
    size = std::min(size, kMaxDumpBytes);

    uint8_t saved = 0;
    t.GetASICRegister(0, kDumpRegister, &saved);
    t.SetASICRegister(0, kDumpRegister, 0);
    dlg.Log("FW Uploading...(%.lf KB) \r\n", size / 1024.0);

    std::vector<uint8_t> buffer;
    bool allocated = true;
    try {
        buffer.assign(size, 0);
    } catch (const std::bad_alloc&) {
        allocated = false;
        dlg.Log("Out of memory for %u bytes.\r\n", size);
    }
    int read = kCamErrInvalidArg;
    if (allocated) {
        dlg.SetProgressCountMaximum(size);
        read = t.Upload_FW(buffer.data(), type, size, &CKestrunDlg::SetProgressCount);
    }
    t.SetASICRegister(0, kDumpRegister, saved);

    if (read != kCamOk) {
        dlg.Log("upload FW fail.\r\n");
        return DFU_ERR_ARGUMENT;
    }
    if (!WriteDumpFile(dlg, dlg.m_ProgramFolder / kRawDumpFileName, buffer)) return DFU_ERR_ARGUMENT;
    dlg.Log("Save to Dump.bin ok\r\n");
    return DFU_OK;
}

}  // namespace

int32_t CKestrunDlg::Upload57() {
    DBG_LOG("upload 57");
    ShowRunningLook();
    const int32_t result =
        ToolCameraBridge().Call([this](const CameraFunctionTable& t) { return DumpRawFlash(*this, t); });
    SetProgressPos(100);
    Queue().SetCurrentAction(kActionNone);
    // A command-line job ends the process with this result; a rescan queued
    // for the worker could take the ready flag and overwrite the result
    // before the job reads it.
    if (!CommandLineMode()) PostAction(kActionScan);
    return result;
}

int32_t CKestrunDlg::Upload57ThreadProc(void* dialog) {
    auto* dlg = static_cast<CKestrunDlg*>(dialog);
    DBG_LOG("Thread : Upload 57");
    return EndOperationThread(*dlg, dlg->Upload57());
}

}  // namespace tarnwick
