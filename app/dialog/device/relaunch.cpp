// The restart in the hidden mode that the key sequence asks for.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "system/system.h"

namespace tarnwick {

void CKestrunDlg::RelaunchInHiddenMode() {
    // Only while no operation runs; holding the ready flag keeps one from
    // starting while the dialog ends.
    if (!TryTakeReady()) {
        DBG_LOG("Hidden mode: refused while an operation runs");
        return;
    }
    // The image that runs now, even when its file was replaced since.
    std::filesystem::path self = "/proc/self/exe";
    int exitCode = 0;
    bool started = m_Environment.start_program &&
                   m_Environment.start_program(self, {"/" + std::string(kHiddenSwitchWord)}, false, nullptr,
                                               &exitCode, nullptr);
    if (!started) {
        DBG_LOG("Hidden mode: the program could not be started again");
        ReleaseReady();
        return;
    }
    ClearRunFlag();
    zelm::sys::sleep_ms(100);
    m_View->end_dialog(0);
}

}  // namespace tarnwick
