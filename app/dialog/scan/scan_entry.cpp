// The scan: finds the one camera the tool works on. The Scan button, worker
// action 1 and start-up use OnBnClickedScan; operations that hold the ready
// flag rescan through ScanNested.
#include <cstring>

#include "debug_logger.h"
#include "results/result_codes.h"
#include "scan/scan_steps.h"
#include "system/system.h"

namespace tarnwick {

namespace {

namespace id = zelm::ui::id;

// Resets each device fact an earlier scan may have set, so a scan that finds nothing leaves no
// stale identity, hash, flash or protection facts behind.
void ClearDeviceFacts(CKestrunDlg& dlg) {
    dlg.m_ProtectionKnown = false;
    dlg.m_WriteProtected = false;
    dlg.m_DeviceHash.fill(0);
    dlg.m_Device = {};
    dlg.m_DeviceSubKnown = false;
    dlg.m_FlashTypeName.clear();
    dlg.m_FlashSizeBytes = 0;
    dlg.m_FlashDamaged = false;
    dlg.m_CfuDeviceMode = false;
}

// Reads at most 256 characters of the handle's string slot; a null slot gives an empty string.
// Finish reads slots 0, 1 and 2 as manufacturer, product and serial.
std::string HandleString(const DFU_Handle& handle, int index) {
    const char* text = handle.strings[index];
    return text != nullptr ? std::string(text, strnlen(text, 256)) : std::string();
}

// The Erase / EA and Detach buttons by the device's features, unless the
// settings decide.
void ApplyFeatures(CKestrunDlg& dlg) {
    std::array<uint8_t, kCamFeaturesSize> features{};
    const bool read = ToolCameraBridge().Call([&](const CameraFunctionTable& t) {
        return t.O__O != nullptr && t.O__O("get_features", 1, features.data()) == kCamOk;
    });
    if (!read) return;
    // A nonzero setting decides; a zero setting defers to the device's feature byte. For example,
    // Erase 0 with features[1] = 1 shows and enables both erase buttons.
    const bool erase = (dlg.m_Settings.Erase != 0 ? dlg.m_Settings.Erase : features[1]) != 0;
    const bool detach = (dlg.m_Settings.Detach != 0 ? dlg.m_Settings.Detach : features[2]) != 0;
    dlg.OnUiThread([&dlg, erase, detach] {
        for (int control : {id::kErase, id::kErase57}) {
            dlg.View()->enable(control, erase);
            dlg.View()->show(control, erase);
        }
        dlg.View()->enable(id::kDetach, detach);
        dlg.View()->show(id::kDetach, detach);
    });
}

void Finish(CKestrunDlg& dlg, const ScanRun& run, int32_t running_before) {
    dlg.m_DeviceManufacturer = HandleString(dlg.m_Handle, 0);
    dlg.m_DeviceProduct = HandleString(dlg.m_Handle, 1);
    dlg.m_DeviceSerial = HandleString(dlg.m_Handle, 2);
    dlg.m_DevicePresent = run.found;
    // The SkipReset option turns the reset after an operation off; without it the handle resets.
    dlg.m_Handle.reset_after_operation = dlg.m_Settings.Has(option::SkipReset) ? 0 : 1;
    dlg.m_Handle.detach_wait = dlg.m_Settings.Delay;
    // The feature buttons change only when the camera library opened the device; a CFU-only find
    // leaves them as they were.
    if (run.found && run.camera) ApplyFeatures(dlg);
    // A nested scan restores the action that ran before it and keeps the ready flag for its
    // caller. A top-level scan clears the action and releases the ready flag that OnBnClickedScan
    // took.
    if (run.nested) {
        dlg.Queue().SetCurrentAction(running_before);
    } else {
        dlg.Queue().SetCurrentAction(0);
        dlg.ReleaseReady();
    }
    if (dlg.IsActionQueued(kActionEndMarker)) dlg.PostAction(kActionPrintSummary);
    dlg.UpdateControlColours();
}

void RunScan(CKestrunDlg& dlg, bool nested) {
    ScanRun run;
    run.nested = nested;
    // Saved before SetCurrentAction(kActionScan) overwrites it, so that Finish can restore it
    // after a nested scan.
    const int32_t running_before = dlg.Queue().CurrentAction();

    dlg.OnUiThread([&dlg] { dlg.View()->list_clear(id::kDeviceList); });
    ClearDeviceFacts(dlg);
    dlg.Queue().SetCurrentAction(kActionScan);
    dlg.m_ScanPassed = true;
    dlg.Log("===== Scan =====\r\n");

    // With the default retry_budget of 1 there are at most two passes, 500 ms apart; run.found
    // holds the result of the last pass.
    while (!(run.found = SearchPass(dlg, run)) && run.retry_budget > 0) {
        dlg.Log(" *SCAN RETRY*\r\n");
        --run.retry_budget;
        zelm::sys::sleep_ms(500);
    }

    if (run.found) {
        ReadCameraFacts(dlg, run);
        ReadFlashFacts(dlg);
        ReportDevice(dlg, run);
    } else if (FindCfuCamera(dlg, run)) {
        run.found = true;
    } else {
        ReportNoDevice(dlg);
    }
    Finish(dlg, run, running_before);
}

}  // namespace

void CKestrunDlg::OnBnClickedScan() {
    DBG_LOG("Click button : Scan");
    // When another operation holds the ready flag, the scan is posted as an action instead of
    // running now.
    if (!TryTakeReady()) {
        PostAction(kActionScan);
        return;
    }
    RunScan(*this, false);
}

void CKestrunDlg::ScanNested() {
    DBG_LOG("Click button : Scan");
    // The caller's m_HoldOperationBuffers value is restored after the nested scan, whatever it
    // was.
    const bool held = m_HoldOperationBuffers;
    m_HoldOperationBuffers = true;
    RunScan(*this, true);
    m_HoldOperationBuffers = held;
}

bool CKestrunDlg::DeviceSubVersionKnown() const { return m_DeviceSubKnown; }

}  // namespace tarnwick
