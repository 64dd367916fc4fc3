// The sector erase of a "57" chip through the camera library: every 4 KB
// sector of the flash, then the camera reset (its return is seen as a
// device arrival, which rescans).
#include "bridge/camera_bridge.h"
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "flows/erase_dump_detach/run.h"
#include "flows/raw_flash/facts.h"

namespace tarnwick {

namespace {

constexpr uint32_t kUnknownFlashType = 0xFFFFFFFF;

// Erases every sector; DFU_OK when all were erased, DFU_ERR_ARGUMENT when an entry is missing,
// the size cannot be read or a sector fails (the rest are not tried).
int32_t EraseAllSectors(CKestrunDlg& dlg, const CameraFunctionTable& t) {
    if (t.Erase_Sector == nullptr || t.Get_FlashType == nullptr || t.Get_FlashSize == nullptr) {
        return DFU_ERR_ARGUMENT;
    }
    uint32_t type = kUnknownFlashType;
    if (t.Get_FlashType(&type) != kCamOk) {
        dlg.Log("[WARNING] Unknown flash type!\r\n");
        type = kUnknownFlashType;
    }
    uint32_t size = 0;
    if (t.Get_FlashSize(type, &size) != kCamOk) {
        dlg.Log("Unknown flash size\r\n");
        return DFU_ERR_ARGUMENT;
    }
    const uint32_t sectors = size / kSectorBytes;
    if (dlg.m_Settings.AdvanceMode) dlg.Log("Erase %u\r\n", sectors);
    dlg.SetProgressCountMaximum(size);
    for (uint32_t i = 0; i < sectors; ++i) {
        const int r = t.Erase_Sector(i, type);
        if (r != kCamOk) {
            dlg.Log("Erase sector %u fail(0x%X)\r\n", i, static_cast<unsigned>(r));
            return DFU_ERR_ARGUMENT;
        }
        if (i != 0 && i % 10 == 0) dlg.Log("%u\r\n", i);
        CKestrunDlg::SetProgressCount(i * kSectorBytes);
    }
    return DFU_OK;
}

}  // namespace

int32_t CKestrunDlg::Erase57() {
    DBG_LOG("erase 57");
    ShowRunningLook();
    const int32_t result = ToolCameraBridge().Call([this](const CameraFunctionTable& t) {
        const int32_t erased = EraseAllSectors(*this, t);
        if (t.Reset != nullptr) t.Reset();  // also after a failure
        return erased;
    });
    SetProgressPos(100);
    return result;
}

int32_t CKestrunDlg::Erase57ThreadProc(void* dialog) {
    auto* dlg = static_cast<CKestrunDlg*>(dialog);
    DBG_LOG("Thread : Erase 57");
    return EndOperationThread(*dlg, dlg->Erase57());
}

}  // namespace tarnwick
