// The package's built-in firmware conditions: the device's BCD and
// sub-version decide whether this package's firmware may go into it. An
// accepted device's flash is made writable.
#include "package/condition_code.h"
#include "scan/scan_steps.h"

namespace tarnwick {

// The words are read as records of four: BCD, sub-version, BCD comparison code and sub comparison
// code, with only the low byte of each code used. The result is the index of the first record
// where both comparisons pass; nine words give records 0 and 1, and the last word is ignored.
// Fewer than four words, or no passing record, give nullopt.
std::optional<size_t> FirstPassingCondition(std::span<const uint16_t> words, uint16_t device_bcd,
                                            uint32_t device_sub) {
    for (size_t i = 0; i + 4 <= words.size(); i += 4) {
        const uint16_t bcd = words[i], sub = words[i + 1];
        const uint8_t bcd_code = static_cast<uint8_t>(words[i + 2]);
        const uint8_t sub_code = static_cast<uint8_t>(words[i + 3]);
        if (ConditionPasses(bcd_code, ConditionSide::Bcd, device_bcd, bcd) &&
            ConditionPasses(sub_code, ConditionSide::Sub, device_sub, sub)) {
            return i / 4;
        }
    }
    return std::nullopt;
}

void ApplyBuiltInConditions(CKestrunDlg& dlg, ScanRun& /*run*/) {
    if (!dlg.HasPackageImage()) return;
    const PackageResources& package = dlg.m_Package;
    // The count is clamped to the stored words, so a ConditionCount above the vector's size never
    // reads past it.
    const std::span<const uint16_t> words(package.Conditions.data(),
                                          std::min(package.ConditionCount, package.Conditions.size()));
    // An empty condition list accepts every device and goes straight on to the writable step.
    if (!words.empty()) {
        if (!FirstPassingCondition(words, dlg.m_Handle.device_release, dlg.m_Device.sub)) {
            dlg.Log("Condition not match\r\n");
            dlg.PostAction(kActionDisableControls);
            dlg.m_ScanPassed = false;
            // A run without a window must not go on to flash this device.
            dlg.m_LastResult = DFU_ERR_FILE;
            return;
        }
        dlg.Log("Match conditions\r\n");
    }
    // The chip type chooses how flash is made writable: at 0x74 or above through the XU controls,
    // below it through two ASIC registers.
    const bool by_xu =
        ToolCameraBridge().Call([](const CameraFunctionTable& t) { return ChipType(t) >= 0x74; });
    if (by_xu) {
        dlg.Log("O_O\r\n");
        ToolCameraBridge().Call([](const CameraFunctionTable& t) {
            if (t.GetFnXUCtrl == nullptr || t.SetFnXUCtrl == nullptr) return;
            uint8_t data[4] = {};
            uint32_t length = sizeof data;
            // When the read of control 0x0C fails or returns under two bytes, nothing is written
            // to 0x0D.
            if (t.GetFnXUCtrl(0x0C, data, &length) != kCamOk || length < 2) return;
            data[0] |= 0x02;
            data[1] |= 0x02;
            t.SetFnXUCtrl(0x0D, data, length);
        });
    } else {
        ToolCameraBridge().Call([](const CameraFunctionTable& t) {
            if (t.SetASICRegister == nullptr) return;
            t.SetASICRegister(0, 0x2041, 1);
            t.SetASICRegister(0, 0x2043, 1);
        });
    }
    dlg.Log("------|>\r\n");
}

}  // namespace tarnwick
