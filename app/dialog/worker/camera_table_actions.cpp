// Actions 12 to 15: tables on the camera cleared through the camera
// library's named commands, with the fallbacks for cameras that do not know
// a command.
#include "bridge/camera_bridge.h"
#include "dialog/kestrun_dlg.h"

namespace tarnwick {

namespace {

// Returned by the two lambdas below when the library table has no O__O entry, so an absent entry
// is logged as a failure and never read as success.
constexpr uint32_t kEntryMissing = 0x80004003;
// The calibration, fix-pattern and AF branches take this result as "nothing to clear" and turn it
// into 0; the serial-number branch reports it as a failure.
constexpr uint32_t kNoSuchTable = 0x7575;
// Together with result 1, this marks a camera that does not know the table command: calibration
// falls back to a custom sector and AF reports no protocol.
constexpr uint32_t kNotSupported = 0x80070001;

}  // namespace

// Returns false only when another operation holds the ready flag, so the worker can put the code
// back. Every other outcome returns true with the result stored, and an unknown code stores 0.
bool CKestrunDlg::ClearCameraTable(int32_t code) {
    // The camera library stays loaded for the whole action: a Scan asked
    // for meanwhile is queued instead of unloading it.
    if (!TryTakeReady()) return false;
    // The running result is shown and the bar set to 50 before any command is sent to the camera.
    ShowRunningState();
    // Each command goes through the bridge, which keeps the library loaded
    // while it runs.
    auto clearSector = [](int which) -> uint32_t {
        // Call runs the lambda with the loaded function table and hands back its value; the int
        // from O__O is widened to uint32_t so negative codes log as hex.
        return ToolCameraBridge().Call([which](const CameraFunctionTable& t) -> uint32_t {
            return t.O__O ? static_cast<uint32_t>(t.O__O("ClearCustomSector", 1, which)) : kEntryMissing;
        });
    };
    auto clearTable = [](const char* table) -> uint32_t {
        return ToolCameraBridge().Call([table](const CameraFunctionTable& t) -> uint32_t {
            return t.O__O ? static_cast<uint32_t>(t.O__O("clear_app_ctrl_tables", 1, table)) : kEntryMissing;
        });
    };

    uint32_t result = 0;
    switch (code) {
        case kActionClearSN:
            Log("ClearSN Data...\r\n");
            result = clearSector(0);
            if (result == 0)
                Log("ClearSN Data Success\r\n");
            else
                Log("ClearSN Data Fail(0x%X)\r\n", result);
            break;
        case kActionClearCalibration:
            Log("Clear Calibration Data...\r\n");
            result = clearTable("shading table 1");
            // A camera answering 1 or kNotSupported lacks the table command, so custom sector 1 is
            // cleared through ClearCustomSector instead, and that result decides success.
            if (result == 1 || result == kNotSupported) {
                result = clearSector(1);
            } else if (result == kNoSuchTable) {
                Log("No Calibration Data\r\n");
                result = 0;
            } else if (result == 0) {
                Log("TBL 1 Clear\r\n");
                // The second shading table is cleared only when ClearAllCalibration_Data is set,
                // and a missing table 2 counts as cleared.
                if (m_Settings.ClearAllCalibration_Data) {
                    result = clearTable("shading table 2");
                    if (result == kNoSuchTable) result = 0;
                    if (result == 0) Log("TBL 2 Clear\r\n");
                }
            }
            if (result == 0)
                Log("Clear Calibration Data Success\r\n");
            else
                Log("Clear Calibration Data Fail(0x%X)\r\n", result);
            break;
        case kActionClearFixPattern:
            Log("Clear Fix Pattern Data...\r\n");
            result = clearTable("fix table");
            // Only result 1 falls back to sector 2; any other nonzero result goes to the checks
            // below unchanged.
            if (result == 1) result = clearSector(2);
            if (result == 0) {
                Log("Clear Fix Pattern Data Success\r\n");
            } else if (result == kNoSuchTable) {
                Log("No Fix Pattern Data\r\n");
                result = 0;
            } else {
                Log("Clear Fix Pattern Data Fail(0x%X)\r\n", result);
            }
            break;
        case kActionClearAF:
            Log("Clear AF Data...\r\n");
            result = clearTable("af table");
            if (result == 0) {
                Log("Clear AF Data Success\r\n");
            } else if (result == kNoSuchTable) {
                Log("No AF Data\r\n");
                result = 0;
            } else if (result == 1 || result == kNotSupported) {
                Log("No AF TBL Protocol.\r\n");
                result = 0;
            } else {
                Log("Clear AF Data Fail(0x%X)\r\n", result);
            }
            break;
        default:
            break;
    }
    // kActionShowResult reads this stored value, and so does WriteResultAndEnd when no request is
    // queued.
    m_LastResult.store(static_cast<int32_t>(result));
    SetProgressPos(100);
    // Only a nonzero result is shown here.
    if (result != 0) ShowResult(static_cast<int32_t>(result));
    // Released last, so a close asked for during the action is posted only now, through
    // ReleaseReady.
    ReleaseReady();
    return true;
}

}  // namespace tarnwick
