// How the dump, erase and raw flash starters run their body once they hold
// the ready flag.
#pragma once

#include <cstdint>

namespace tarnwick {

class CKestrunDlg;

using OperationBody = int32_t (CKestrunDlg::*)();
using OperationThreadProc = int32_t (*)(void* dialog);

// Command-line mode: runs body inline, leaves its result in m_LastResult
// and gives the ready flag back. Otherwise starts proc on an operation
// thread (which gives the flag back itself); when no thread can be
// started, the operation ends here: it is logged, m_LastResult is
// kResultInternalError, the flag is given back and the result shown.
void RunOperationBody(CKestrunDlg& dlg, const char* name, OperationBody body, OperationThreadProc proc);

// The end of a dump or erase through the update library: the result
// logged, the connection finalized, no current action; returns result.
int32_t EndLibraryOperation(CKestrunDlg& dlg, int32_t result);

// The end of an operation thread: m_LastResult = result, the ready flag
// given back, the result shown; returns result.
int32_t EndOperationThread(CKestrunDlg& dlg, int32_t result);

}  // namespace tarnwick
