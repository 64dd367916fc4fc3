// Action 2: run the external program of the settings (PreRun) and wait for
// it; the wait ends when the tool stops. A program that another account
// could have put in place or could replace is not started.
#include "dialog/kestrun_dlg.h"
#include "system/system.h"

namespace tarnwick {

void CKestrunDlg::RunExternalProgram() {
    ShowRunningState();
    const std::string program = m_Settings.PreRun.string();
    Log("Execute %s...\r\n", program.c_str());
    zelm::sys::sleep_ms(500);
    int exitCode = 0;
    std::string refused;
    bool started = m_Environment.start_program &&
                   m_Environment.start_program(m_Settings.PreRun, {}, true, &m_Stop, &exitCode, &refused);
    if (!started) {
        Log("Execute %s Fail(ERROR_FILE_NOT_FOUND)\r\n", program.c_str());
        if (!refused.empty()) Log("Not started: %s\r\n", refused.c_str());
    } else {
        Log("Execute %s result : 0x%X\r\n", program.c_str(), static_cast<unsigned>(exitCode));
    }
}

}  // namespace tarnwick
