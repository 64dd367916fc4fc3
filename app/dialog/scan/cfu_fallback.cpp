// When no DFU device answers: a CFU camera, else "No Device.".
#include <cstring>
#include <memory>

#include "results/result_codes.h"
#include "scan/scan_steps.h"

namespace tarnwick {

namespace {

namespace id = zelm::ui::id;

// The device is captured by value, so the queued lambda shows the ids as they were at the call;
// with all false, only VID and PID are set.
void ShowDeviceIds(CKestrunDlg& dlg, const CKestrunDlg::Identity& device, bool all) {
    dlg.OnUiThread([&dlg, device, all] {
        dlg.View()->set_text(id::kDeviceVid, Hex4(device.vid));
        dlg.View()->set_text(id::kDevicePid, Hex4(device.pid));
        if (!all) return;
        dlg.View()->set_text(id::kDeviceBcd, Hex4(device.bcd));
        dlg.View()->set_text(id::kDeviceSub, Hex4(device.sub));
    });
}

}  // namespace

// Returns false, leaving m_CfuDeviceMode and the last result as they were, when CFU_GetList fails
// or lists no device; only the first listed device is used.
bool FindCfuCamera(CKestrunDlg& dlg, ScanRun& run) {
    CFU_Initialize(&dlg.m_CfuHandle, 0, 0);
    dlg.m_CfuHandle.progress_callback = &CKestrunDlg::SetProgressPercent;
    auto list = std::make_unique<CFU_DeviceList>();
    std::memset(list.get(), 0, sizeof *list);
    if (CFU_GetList(list.get()) != 0 || list->count <= 0) return false;

    CKestrunDlg::Identity& device = dlg.m_Device;
    device.vid = list->vendor_id[0];
    device.pid = list->product_id[0];
    ShowDeviceIds(dlg, device, false);
    std::string code_version;
    // When the camera library does not open, BCD and sub keep whatever m_Device already held, and
    // the device is still listed and reported.
    if (dlg.CameraInit(device.vid, device.pid)) {
        run.camera = true;
        const bool debug = dlg.m_Settings.DebugLog == 1;
        ToolCameraBridge().Call([&](const CameraFunctionTable& t) {
            uint8_t sub[kCamSubVersionSize] = {};
            if (t.GetSubVersion != nullptr && t.GetSubVersion(sub) == kCamOk) {
                // Only two sub-version bytes are used here, as in SubVersionFromBytes without
                // show_sub2.
                device.sub = static_cast<uint32_t>(sub[0] << 8 | sub[1]);
                dlg.m_DeviceSubKnown = true;
            }
            auto os = std::make_unique<uint8_t[]>(kCamOsInfoSize);
            if (t.Get_information_OS != nullptr && t.Get_information_OS(os.get()) == kCamOk) {
                // BCD is bytes 4 and 5 of the OS information, low byte first: 0x34, 0x12 give
                // 0x1234.
                device.bcd = static_cast<uint16_t>(os[4] | os[5] << 8);
            }
            uint16_t version = 0;
            // The code version is asked only when DebugLog is 1; otherwise the log line ends with
            // an empty string.
            if (debug && t.O__O != nullptr &&
                t.O__O("dfu_get_code_version_for_vantel", 1, &version) == kCamOk) {
                char text[16];
                std::snprintf(text, sizeof text, "/ 0x%04X", version);
                code_version = text;
            }
        });
    }
    char line[32];
    std::snprintf(line, sizeof line, "CFU:%04X/%04X/%04X", device.vid, device.pid, device.bcd);
    dlg.OnUiThread([&dlg, text = std::string(line)] { dlg.View()->list_add(id::kDeviceList, text); });
    if (dlg.m_Settings.Has(option::ShowSub)) {
        dlg.Log("CFU device connected.\r\n\t0x%04X / 0x%04X / 0x%04X / 0x%04X %s\r\n", device.vid, device.pid,
                device.bcd, device.sub, code_version.c_str());
    } else {
        dlg.Log("CFU device connected.\r\n\t0x%04X / 0x%04X / 0x%04X %s\r\n", device.vid, device.pid,
                device.bcd, code_version.c_str());
    }
    dlg.Log("Ready.\r\n\r\n");
    ShowDeviceIds(dlg, device, true);
    dlg.m_CfuDeviceMode = true;
    // This overwrites whatever result the DFU search left.
    dlg.m_LastResult = DFU_OK;  // the device was found
    return true;
}

void ReportNoDevice(CKestrunDlg& dlg) {
    dlg.Log("No Device.\r\n");
    dlg.m_DevicePresent = false;
    // The controls are disabled on the UI side through a posted action, while the identity fields
    // are blanked by the queued lambda below.
    dlg.PostAction(kActionDisableControls);
    dlg.OnUiThread([&dlg] {
        for (int control : {id::kDeviceVid, id::kDevicePid, id::kDeviceBcd, id::kDeviceSub}) {
            dlg.View()->set_text(control, "______");
        }
    });
    // Only the device-set match ends with the device; the other bits of
    // the byte are settings and command-line requests.
    dlg.m_Settings.Set(option::SetMatched, false);
    // An earlier non-zero result, such as DFU_ERR_FILE from a failed condition, is kept; only a
    // result of 0 becomes DFU_ERR_NO_DEVICE.
    if (dlg.m_LastResult == 0) dlg.m_LastResult = DFU_ERR_NO_DEVICE;
    dlg.ShowResult(tarnwick::kResultIdle);
}

}  // namespace tarnwick
