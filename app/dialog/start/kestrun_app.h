// CKestrunApp: the application object. InitInstance parses the command
// line, runs one modal dialog (the main dialog, or the package builder's
// token dialog in the hidden mode) and keeps its end code for ExitInstance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "dialog/kestrun_dlg.h"
#include "ui/view.h"

namespace tarnwick {

// Makes the view of a run: window = true for a window run (the Qt view),
// false for a command-line run, which never creates a window; dialog_id
// names the dialog (102 the main dialog, the builder's 135 and 131). Null
// when no view can be made.
using ViewFactory = std::function<std::unique_ptr<zelm::ui::View>(bool window, int dialog_id)>;

// The token dialog of the hidden mode (the package builder) in window
// views; returns its modal result.
int RunTokenDialog(const ViewFactory& views);

inline constexpr int ID_HELP = 0xE146;

class CKestrunApp {
public:
    CKestrunApp();

    // The run: always returns false (the framework's own loop never runs).
    bool InitInstance(DialogShared& shared, std::span<const std::string> args, const ViewFactory& views,
                      DialogEnvironment environment = {});
    // The process's exit code: ExitCode.
    int ExitInstance();

    // The message map: ID_HELP to OnHelp. True when the command was handled.
    bool OnCmdMsg(int command_id);
    // No help file is delivered: nothing to show.
    void OnHelp() {}

    // The code the process ends with (decision of the modal run).
    int32_t ExitCode = 0;
    // Restart-manager support flags (1: restart support).
    uint32_t m_dwRestartManagerSupportFlags = 0;
};

// The exit code of a run for which no view can be made.
inline constexpr int32_t kExitNoView = 70;

// The process exit status of a result code: the code when it lies in
// 0..255, else 255.
int ExitStatusOf(int32_t code);

}  // namespace tarnwick
