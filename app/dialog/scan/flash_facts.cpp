// The serial flash of the found camera: its type name and size.
#include <cstring>

#include "scan/scan_steps.h"

namespace tarnwick {

// The lambda inside ToolCameraBridge().Call only records what it read. The dialog's members and
// log are touched after it returns, chosen by its Outcome. Without Get_FlashType or
// Get_FlashTypeName the step is skipped silently, and the dialog keeps the flash facts cleared at
// the start of the scan.
void ReadFlashFacts(CKestrunDlg& dlg) {
    enum class Outcome { Skipped, TypeFailed, NameFailed, Named };
    std::string name;
    std::optional<uint32_t> bytes;
    const Outcome outcome = ToolCameraBridge().Call([&](const CameraFunctionTable& t) {
        if (t.Get_FlashType == nullptr || t.Get_FlashTypeName == nullptr) return Outcome::Skipped;
        uint32_t type = 0;
        if (t.Get_FlashType(&type) != kCamOk) return Outcome::TypeFailed;
        char text[kCamFlashNameSize] = {};
        const bool named = t.Get_FlashTypeName(type, text) == kCamOk;
        // strnlen bounds the name to the buffer, so a name that fills every byte without a
        // terminator is still taken.
        if (named) name.assign(text, strnlen(text, sizeof text));
        uint32_t size = 0;
        // The size is read even when the name failed; without Get_FlashSize, bytes stays empty and
        // the dialog's size is left as it was.
        if (t.Get_FlashSize != nullptr && t.Get_FlashSize(type, &size) == kCamOk) bytes = size;
        return named ? Outcome::Named : Outcome::NameFailed;
    });
    switch (outcome) {
        case Outcome::Skipped:
            return;
        case Outcome::TypeFailed:
            dlg.Log("Get flash type fail\r\n");
            return;
        case Outcome::NameFailed:
            dlg.m_FlashTypeName = " ";
            dlg.Log("Get flash name fail\r\n");
            break;
        case Outcome::Named:
            dlg.m_FlashTypeName = name;
            dlg.Log("Flash type : %s\r\n", name.c_str());
            SetControlText(dlg, zelm::ui::id::kFlashName, name);
            break;
    }
    // The size is stored and logged after a named or a nameless flash, but never after Skipped or
    // TypeFailed, which return above.
    if (bytes) {
        dlg.m_FlashSizeBytes = *bytes;
        // Shifting by 17 divides by 2^20 and multiplies by 8, giving megabits: 2097152 bytes >> 17
        // = 16, logged as "16Mb".
        dlg.Log("Flash size : %dMb\r\n", static_cast<int>(*bytes >> 17));
    }
}

}  // namespace tarnwick
