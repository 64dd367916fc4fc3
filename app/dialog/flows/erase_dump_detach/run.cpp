// Running an operation's body inline or on its thread.
#include "flows/erase_dump_detach/run.h"

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "results/result_codes.h"

namespace tarnwick {

void RunOperationBody(CKestrunDlg& dlg, const char* name, OperationBody body, OperationThreadProc proc) {
    if (dlg.CommandLineMode()) {
        // The member body runs on this thread; the caller's ready flag is given back only after
        // its result is stored.
        dlg.m_LastResult.store((dlg.*body)());
        dlg.ReleaseReady();
        return;
    }
    // The lambda holds dlg's address and proc by value, so it outlives this call; a started thread
    // gives the flag back itself.
    if (dlg.StartOperationThread([&dlg, proc] { proc(&dlg); })) return;
    DBG_LOG("Thread : %s not started", name);
    dlg.Log("Cannot start %s.\r\n", name);
    // The result is stored before the flag goes back, so the next holder finds it.
    dlg.m_LastResult.store(tarnwick::kResultInternalError);
    dlg.ReleaseReady();
    dlg.ShowResult(tarnwick::kResultInternalError);
}

int32_t EndLibraryOperation(CKestrunDlg& dlg, int32_t result) {
    dlg.Log("0x%X : %s\r\n", static_cast<unsigned>(result), GetResultText(result));
    // The connection is finalized after every dump or erase; the next operation needs it opened
    // again.
    DFU_Finalize(&dlg.m_Handle);
    dlg.Queue().SetCurrentAction(kActionNone);
    return result;
}

int32_t EndOperationThread(CKestrunDlg& dlg, int32_t result) {
    dlg.m_LastResult.store(result);
    // Stored before the flag is given back, so the next holder of the flag sees this result.
    dlg.ReleaseReady();
    dlg.ShowResult(result);
    return result;
}

}  // namespace tarnwick
