/*
 * Runs the application from its arguments. It parses them into command-line targets, then either
 * hands over to the package builder's token dialog in the hidden mode or applies the targets to a
 * main dialog. In the second case it reads two settings switches and runs the dialog modally in a
 * view from the factory. The end code is kept in ExitCode for ExitInstance, and ExitStatusOf maps
 * a code to a process status.
 */
#include "start/kestrun_app.h"

#include "debug_logger.h"
#include "device/find_device_text.h"
#include "ini/ini.h"
#include "system/system.h"
#include "token/token_dialog.h"

namespace tarnwick {

CKestrunApp::CKestrunApp() : m_dwRestartManagerSupportFlags(1) {}

bool CKestrunApp::OnCmdMsg(int command_id) {
    if (command_id != ID_HELP) return false;
    OnHelp();
    return true;
}

bool CKestrunApp::InitInstance(DialogShared& shared, std::span<const std::string> args,
                               const ViewFactory& views, DialogEnvironment environment) {
    // The dialog is built before parsing so that its constructor settles m_ProgramFolder, which
    // the settings path below uses.
    auto dlg = std::make_unique<CKestrunDlg>(shared, std::move(environment));

    CCommandLineInfoEx info;
    ParseCommandLine(args, info);
    CommandLineTargets targets;
    ApplyCommandLineWords(info, targets);

    if (targets.options.test(option::HiddenMode)) {
        // The unused dialog is destroyed before the token dialog runs, which also clears the
        // registered instance.
        dlg.reset();
        ExitCode = RunTokenDialog(views);
        return false;
    }

    dlg->ApplyCommandLine(targets);
    const std::filesystem::path settings = dlg->m_ProgramFolder.string() + "/" + targets.SettingsFileName;
    // SilentMode=1 forces a download in command-line mode even when no switch asked for one.
    if (zelm::ini::get_int(settings, "SETTING", "SilentMode", 0) == 1) {
        dlg->m_Settings.Set(option::DownloadJob, true);
        dlg->m_Settings.Set(option::CommandLineMode, true);
    }
    if (zelm::ini::get_int(settings, "SETTING", "MultiInstance", 0) == 1) dlg->m_MultiInstance = true;

    // A command-line run has no window, unless its find_device text is not
    // three parts: that run goes on as a window run.
    bool window = !dlg->CommandLineMode() ||
                  (!dlg->m_FindDeviceText.empty() &&
                   ParseFindDeviceText(dlg->m_FindDeviceText).kind == FindDeviceText::Kind::kNotThreeParts);
    // For example, a command-line run whose find_device text is not three parts still asks the
    // factory for a window view.
    std::unique_ptr<zelm::ui::View> view = views ? views(window, zelm::ui::id::kMainDialog) : nullptr;
    if (!view) {
        DBG_LOG("No view for this run");
        zelm::sys::console_output(window ? "No window can be opened.\n" : "No view for this run.\n");
        ExitCode = kExitNoView;
        return false;
    }
    ExitCode = dlg->DoModal(*view);
    dlg.reset();  // before the view it used
    return false;
}

int CKestrunApp::ExitInstance() { return ExitCode; }

int RunTokenDialog(const ViewFactory& views) {
    return zelm::builder::RunTokenDialog([&views](int dialog_id) -> std::unique_ptr<zelm::ui::View> {
        std::unique_ptr<zelm::ui::View> view = views ? views(true, dialog_id) : nullptr;
        if (!view) {
            DBG_LOG("No window for dialog %d", dialog_id);
            zelm::sys::console_output("No window can be opened.\n");
        }
        return view;
    });
}

// For example, 42 stays 42, while -1 and 300 both give 255.
int ExitStatusOf(int32_t code) { return code >= 0 && code <= 255 ? code : 255; }

}  // namespace tarnwick
