// What the scan reads of a found DFU device through the camera library:
// the chip id, the protection, the sub-version and the vendor quirk.
#include "debug_logger.h"
#include "device/camera_library.h"
#include "results/result_codes.h"
#include "scan/scan_steps.h"

namespace tarnwick {

namespace {

namespace id = zelm::ui::id;

// The vendor whose cameras need the quirk.
constexpr uint16_t kQuirkVendor = 0x0408;

// Reads the chip id (selector 9, else four registers) into dlg.m_ChipId.
void ReadChipId(CKestrunDlg& dlg, ScanRun& run) {
    // Starts from the random mask and bytes the search pass set; when the table has no
    // GetASICRegister, nothing is logged or shown and m_ChipId keeps them.
    const uint8_t r = dlg.m_ChipId.mask;
    std::array<uint8_t, 4> b = dlg.m_ChipId.bytes;
    const bool read = ToolCameraBridge().Call([&](const CameraFunctionTable& t) {
        if (t.GetASICRegister == nullptr) return false;
        uint8_t chip[kCamChipIdSize] = {};
        uint32_t length = sizeof chip;
        // Selector 9 must return at least 11 bytes, since byte 10 is used; otherwise the four
        // registers are read one byte each, and their results are not checked.
        if (t.GetFnXUCtrl != nullptr && t.GetFnXUCtrl(9, chip, &length) == kCamOk && length >= 11) {
            b = {0x63, chip[3], chip[4], chip[10]};
            run.chip_id_by_xu = true;
        } else {
            const uint16_t registers[4] = {0x20A0, 0x20A1, 0x20A4, 0x20A5};
            for (size_t i = 0; i < 4; ++i) t.GetASICRegister(0, registers[i], &b[i]);
        }
        return true;
    });
    if (!read) return;
    // The relay pane gets the bytes before masking, the main pane and the control after it; in
    // every line the first byte printed is the mask r.
    dlg.LogRelay(" #%02X%02X%02X%02X\r\n", r, b[1], b[2], b[3]);
    b = MaskChipId(r, b);
    dlg.m_ChipId.bytes = b;
    dlg.Log(" #%02X%02X%02X%02X\r\n", r, b[1], b[2], b[3]);
    char text[64];
    std::snprintf(text, sizeof text, "#%02X%02X%02X%02X     \t\nDev >> New    ", r, b[1], b[2], b[3]);
    SetControlText(dlg, id::kChipId, text);
}

// The "FWProtect" variable's address from the device's symbol list.
std::optional<uint32_t> LookUpFwProtect(CKestrunDlg& dlg) {
    uint8_t mode = 4;
    int status = -1;
    uint32_t address = 0, size = 0;
    // status starts at -1 and address at 0, so a call that leaves them unchanged counts as not
    // found.
    DFU_Extension(&dlg.m_Handle, "search_variable_addr", &mode, &status, "FWProtect", &address, &size);
    if (status != 0 || address == 0) return std::nullopt;
    return address;
}

void ReadProtection(CKestrunDlg& dlg, ScanRun& run) {
    const ProtectionFacts facts = ToolCameraBridge().Call([&](const CameraFunctionTable& t) {
        run.chip_type = ChipType(t);
        // DecideProtection decides whether to call this look-up; when it does for a chip type
        // below 0x76, the bar is first set idle.
        return DecideProtection(t, run.chip_type, [&]() -> std::optional<uint32_t> {
            if (run.chip_type < 0x76) dlg.ShowResult(tarnwick::kResultIdle);
            return LookUpFwProtect(dlg);
        });
    });
    dlg.m_ProtectionKnown = facts.known;
    dlg.m_WriteProtected = facts.write_protected;
}

void ReadSubVersion(CKestrunDlg& dlg) {
    const bool show_sub2 = dlg.m_Settings.Has(option::ShowSub2);
    const std::optional<uint32_t> sub =
        ToolCameraBridge().Call([&](const CameraFunctionTable& t) -> std::optional<uint32_t> {
            uint8_t bytes[kCamSubVersionSize] = {};
            if (t.GetSubVersion == nullptr || t.GetSubVersion(bytes) != kCamOk) return std::nullopt;
            return SubVersionFromBytes(bytes, show_sub2);
        });
    // An unread sub-version is stored as 0, and m_DeviceSubKnown tells it apart from a real 0.
    dlg.m_Device.sub = sub.value_or(0);
    dlg.m_DeviceSubKnown = sub.has_value();
}

bool ApplyVendorQuirk(CKestrunDlg& dlg) {
    const DFU_Handle& h = dlg.m_Handle;
    // Vendor 0x0408 qualifies with product 0x545D only at release 0x0001, and with product 0x4030
    // at any release.
    const bool applies = h.vendor_id == kQuirkVendor &&
                         ((h.product_id == 0x545D && h.device_release == 0x0001) || h.product_id == 0x4030);
    if (!applies) return false;
    ToolCameraBridge().Call([](const CameraFunctionTable& t) {
        if (t.SetASICRegister == nullptr) return;
        t.SetASICRegister(0, 0x2041, 1);
        t.SetASICRegister(0, 0x2043, 1);
    });
    return true;
}

}  // namespace

uint8_t ChipType(const CameraFunctionTable& t) {
    uint8_t type = 0;
    if (t.O__O == nullptr || t.O__O("get_ic_type", 1, &type) != kCamOk) return 0;
    return type;
}

// Bytes 12 34 56 give 0x1234 without show_sub2 and 0x123456 with it; with it, 12 34 00 drops the
// zero byte and gives 0x1234.
uint32_t SubVersionFromBytes(const uint8_t bytes[3], bool show_sub2) {
    if (!show_sub2) return static_cast<uint32_t>(bytes[0] << 8 | bytes[1]);
    const uint32_t sub = static_cast<uint32_t>(bytes[0] << 16 | bytes[1] << 8 | bytes[2]);
    return bytes[2] == 0 ? sub >> 8 : sub;
}

// Each byte is XORed with a key made from r, so a second call with the same r restores the input;
// r = 7 gives the keys 0xF3, 0x02, 0x0D, 0x01.
std::array<uint8_t, 4> MaskChipId(uint8_t r, std::array<uint8_t, 4> b) {
    b[0] ^= static_cast<uint8_t>(~(r + 5));
    b[1] ^= static_cast<uint8_t>(r - 5);
    b[2] ^= static_cast<uint8_t>(r + 6);
    b[3] ^= static_cast<uint8_t>(r - 6);
    return b;
}

void ReadCameraFacts(CKestrunDlg& dlg, ScanRun& run) {
    const CKestrunDlg::ChipId& chip = dlg.m_ChipId;
    // When the camera library does not open, only the unmasked random id is relayed and the
    // library is released.
    if (!dlg.CameraInit(dlg.m_Handle.vendor_id, dlg.m_Handle.product_id)) {
        dlg.LogRelay(" #%02X%02X%02X%02X\r\n", chip.mask, chip.bytes[1], chip.bytes[2], chip.bytes[3]);
        dlg.CameraUnInit();
        return;
    }
    run.camera = true;
    HandCameraLibraryPath(dlg.m_Handle);

    // Order matters: ReadProtection sets run.chip_type, ReadSubVersion fills the sub-version that
    // the conditions compare, and a quirk device skips the conditions and the writable step inside
    // them.
    ReadChipId(dlg, run);
    ReadProtection(dlg, run);
    ReadSubVersion(dlg);
    run.quirk = ApplyVendorQuirk(dlg);
    if (!run.quirk) ApplyBuiltInConditions(dlg, run);
}

}  // namespace tarnwick
