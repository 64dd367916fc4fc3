// "Check update" (menu 129, "!"): writes the updater's input file into a
// private temp name and starts the updater that the program carries.
#include <filesystem>
#include <system_error>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "services.h"

namespace tarnwick {

void CKestrunDlg::OnCheckUpdate() {
    DBG_LOG("Click : Check update");
    ServiceState& state = TheServiceState();
    std::filesystem::path info_file;
    if (!WriteUpdaterXml(state, true, false, &info_file)) return;
    DBG_LOG("Generate XML, invoke upd\r\n");
    const LaunchOutcome outcome = LaunchUpdater(state, info_file);
    if (outcome == LaunchOutcome::Started) return;
    // No updater reads the input file: it goes.
    std::error_code ec;
    std::filesystem::remove(info_file, ec);
    switch (outcome) {
        case LaunchOutcome::NoUpdater:
            DBG_LOG("Check update: no updater in this program");
            Log("Check update: this program carries no updater.\r\n");
            break;
        case LaunchOutcome::WriteFailed:
            DBG_LOG("Check update: the updater could not be written");
            break;
        case LaunchOutcome::StartFailed:
            DBG_LOG("Check update: the updater could not be started");
            break;
        case LaunchOutcome::Started:
            break;
    }
}

}  // namespace tarnwick
