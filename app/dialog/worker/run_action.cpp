// What the worker does for each action code.
#include "dialog/kestrun_dlg.h"
#include "results/result_codes.h"

namespace tarnwick {

// Returns the handler's own value for the cases that return directly. For the clear, string,
// product-string and camera-library handlers, false means the ready flag was taken, and the worker
// then puts the code back to run next. The cases that break return true.
bool CKestrunDlg::RunAction(int32_t code) {
    switch (code) {
        // Scan, the external program and the control toggles take no ready flag here and always
        // report true.
        case kActionScan:
            OnBnClickedScan();
            break;
        case kActionRunExternal:
            RunExternalProgram();
            break;
        case kActionDownload:
            return TryCheckAndStartDfuDownload();
        case kActionDump:
            return OnBnClickedDump();
        case kActionErase:
            return OnBnClickedErase();
        case kActionDetach:
            return OnBnClickedDetach();
        case kActionDisableControls:
            DisableOperationControls();
            break;
        case kActionEnableControls:
            EnableOperationControls();
            break;
        case kActionClearSN:
        case kActionClearCalibration:
        case kActionClearFixPattern:
        case kActionClearAF:
            return ClearCameraTable(code);
        case kActionUpdateSerialNumber:
            // Type 1 is the serial-number string and type 0 the manufacturer string.
            return UpdateString(1);
        case kActionUpdateManufacturer:
            return UpdateString(0);
        case kActionSetProductString:
            return WriteProductString();
        case kActionStartCameraLibrary:
            return StartCameraLibraryForDevice();
        case kActionProgressFull:
            SetProgressPos(100);
            break;
        case kActionShowResult:
            // This shows the last single action's result, not m_DownloadResult.
            ShowResult(m_LastResult.load());
            break;
        case kActionCompareAndDownload:
            CompareAndDownload();
            break;
        case kActionWriteResultAndEnd:
            WriteResultAndEnd();
            break;
        case kActionPrintSummary:
            PrintResultSummary();
            break;
        default:
            break;  // 27 marks the end of a request; others have no action
    }
    return true;
}

// The running look shared by several actions: kResultRunning shown and the bar at its midpoint of
// 50.
void CKestrunDlg::ShowRunningState() {
    ShowResult(tarnwick::kResultRunning);
    SetProgressPos(50);
}

}  // namespace tarnwick
