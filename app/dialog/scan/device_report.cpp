// The report of a found DFU device: write protection, the device line of
// the list box and the log, the device hash, the flash health and the
// identity controls.
#include <cstring>

#include "scan/scan_steps.h"

namespace tarnwick {

namespace {

namespace id = zelm::ui::id;

// Upper bound for reading the product string: a string without a terminator in this many chars is
// cut there.
constexpr size_t kProductChars = 4096;

void ReportWriteProtect(CKestrunDlg& dlg) {
    // ReversedWP flips the value that was read, and m_WriteProtected keeps the flipped value after
    // this.
    if (dlg.m_Settings.ReversedWP) dlg.m_WriteProtected = !dlg.m_WriteProtected;
    if (dlg.m_WriteProtected) {
        SetControlText(dlg, id::kWriteProtect, "Write Protect : ON");
        // Log takes one of these per line, so setting 3 colours exactly the three warnings that
        // follow, red here and blue below.
        dlg.m_RedLines = 3;
        for (int i = 0; i < 3; ++i) dlg.Log("## Warning : WP !! ##\r\n");
    } else {
        SetControlText(dlg, id::kWriteProtect, "Write Protect : OFF");
        dlg.m_BlueLines = 3;
        for (int i = 0; i < 3; ++i) dlg.Log("## Device is Unprotected ##\r\n");
    }
}

// The named commands' part of the device line: code version, hash and the
// flash health.
void ReportNamedCommands(CKestrunDlg& dlg, const ScanRun& run) {
    // With no O__O in the table, none of the named commands run, the flash check included.
    const bool present =
        ToolCameraBridge().Call([](const CameraFunctionTable& t) { return t.O__O != nullptr; });
    if (!present) return;
    if (dlg.m_Settings.DebugLog == 1) {
        uint16_t version = 0;
        const bool read = ToolCameraBridge().Call([&](const CameraFunctionTable& t) {
            return t.O__O != nullptr && t.O__O("dfu_get_code_version_for_vantel", 1, &version) == kCamOk;
        });
        // Written without a stamp onto the open device line, which ReportDevice later ends with a
        // bare line break.
        if (read) dlg.LogNoTime("/ 0x%04X", version);
    }
    std::array<uint8_t, kCamDeviceHashSize> hash{};
    const bool hashed = ToolCameraBridge().Call([&](const CameraFunctionTable& t) {
        return t.O__O != nullptr && t.O__O("get_device_hash", 1, hash.data()) == kCamOk;
    });
    if (hashed) {
        dlg.m_DeviceHash = hash;
        if (dlg.m_Settings.Has(option::ShowHash)) {
            std::string text = "\r\n\tdevice hash: ";
            for (size_t i = 0; i < hash.size(); ++i) {
                char byte[8];
                std::snprintf(byte, sizeof byte, "0x%02X, ", hash[i]);
                text += byte;
                // After every eighth byte a new indented row starts, so each row holds eight
                // bytes.
                if (i % 8 == 7) text += "\r\n\t\t";
            }
            dlg.LogNoTime("%s", text.c_str());
        }
    }
    // The flash check is skipped when the chip id came from selector 9.
    if (run.chip_id_by_xu) return;
    uint8_t damaged = 0;
    const bool asked = ToolCameraBridge().Call([&](const CameraFunctionTable& t) {
        return t.O__O != nullptr && t.O__O("check_fm25w04_status", 1, &damaged) == kCamOk;
    });
    if (!asked || damaged == 0) return;
    dlg.m_FlashDamaged = true;
    dlg.m_RedLines = 3;
    const char* name = dlg.m_FlashTypeName.c_str();
    dlg.Log("** WARNING : This flash %s may be damaged **\r\n", name);
    dlg.Log("** WARNING : This flash %s may be damaged **\r\n", name);
    dlg.Log("** WARNING : This flash %s may be damaged **\r\n\r\n", name);
    // The rescue runs only with FIXFM25W04 set to 1; m_FlashDamaged stays set either way.
    if (dlg.m_Settings.FIXFM25W04 == 1) {
        ToolCameraBridge().Call([](const CameraFunctionTable& t) {
            if (t.O__O != nullptr) t.O__O("rescue_fm25w04", 0);
        });
    }
}

}  // namespace

void ReportDevice(CKestrunDlg& dlg, ScanRun& run) {
    ReportWriteProtect(dlg);
    const DFU_Handle& h = dlg.m_Handle;
    const char* product_text = h.strings[1];
    // strings[1] may be null, which gives an empty name; strnlen keeps the read within
    // kProductChars.
    const std::string product =
        product_text ? std::string(product_text, strnlen(product_text, kProductChars)) : "";
    // "#" marks a device whose protection is known and a trailing "." a quirk device; the list
    // line and the log use the same mark.
    const char* mark = dlg.m_ProtectionKnown ? "#" : "";
    const std::string line = std::string(mark) + product + " " + (run.quirk ? "." : "");
    dlg.OnUiThread([&dlg, line] { dlg.View()->list_add(id::kDeviceList, line); });

    CKestrunDlg::Identity& device = dlg.m_Device;
    device.vid = h.vendor_id;
    device.pid = h.product_id;
    device.bcd = h.device_release;
    if (dlg.m_Settings.Has(option::ShowSub)) {
        dlg.Log("DFU device connected.\r\n\t%s%s : 0x%04X / 0x%04X / 0x%04X / 0x%04X ", mark, product.c_str(),
                device.vid, device.pid, device.bcd, device.sub);
    } else {
        dlg.Log("DFU device connected.\r\n\t%s%s : 0x%04X / 0x%04X / 0x%04X ", mark, product.c_str(),
                device.vid, device.pid, device.bcd);
    }
    ReportNamedCommands(dlg, run);
    dlg.LogNoTime("\r\n");
    dlg.Log("Ready.\r\n\r\n");

    // A copy, so the queued lambda shows the ids as they are now even if m_Device changes before
    // it runs.
    const CKestrunDlg::Identity shown = device;
    dlg.OnUiThread([&dlg, shown] {
        dlg.View()->set_text(id::kDeviceVid, Hex4(shown.vid));
        dlg.View()->set_text(id::kDevicePid, Hex4(shown.pid));
        dlg.View()->set_text(id::kDeviceBcd, Hex4(shown.bcd));
        dlg.View()->set_text(id::kDeviceSub, Hex4(shown.sub));
    });
    if (dlg.IsDeviceUpToDate()) dlg.Log(" ** Device is Up-to-date **\r\n\r\n");
    // The controls are enabled only when the scan passed; a failed condition has already set
    // m_ScanPassed to false.
    if (dlg.m_ScanPassed) dlg.PostAction(kActionEnableControls);
}

}  // namespace tarnwick
