// The camera library's named commands that the dump starters send before a
// dump, and the chip-type query that picks the raw flash path.
#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {

constexpr int32_t kChipAnswered = 0;

}  // namespace

uint8_t CKestrunDlg::QueryChipType() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) -> uint8_t {
        uint8_t type = 0;
        if (t.O__O != nullptr && t.O__O("get_ic_type", 1, &type) != kChipAnswered) type = 0;
        return type;
    });
}

void CKestrunDlg::SendDumpNormalCommand() {
    ToolCameraBridge().Call([](const CameraFunctionTable& t) {
        if (t.O__O != nullptr) t.O__O("dump_dfu_normal", 0);
    });
}

uint8_t CKestrunDlg::SendDumpAllCommands() {
    return ToolCameraBridge().Call([](const CameraFunctionTable& t) -> uint8_t {
        if (t.O__O == nullptr) return 0;
        uint8_t type = 0;
        if (t.O__O("get_ic_type", 1, &type) != kChipAnswered) type = 0;
        t.O__O("dump_dfu_all", 0);  // whatever the chip answered
        return type;
    });
}

}  // namespace tarnwick
