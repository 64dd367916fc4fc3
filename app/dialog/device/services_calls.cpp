// The dialog's calls into the tool services: the domain check, the single
// instance with its hidden window, and the version check.
#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "package/program_copy.h"
#include "results/result_codes.h"
#include "services.h"
#include "system/system.h"

namespace tarnwick {

namespace {

// What the hidden instance window asks of the main window; every call
// comes on the UI thread (PumpInstanceWindow runs there).
class DialogInstanceHost final : public InstanceHost {
public:
    explicit DialogInstanceHost(CKestrunDlg& dlg) : dlg_(dlg) {}
    // Restored, raised and focused; a command-line run keeps its window
    // hidden.
    void ActivateMainWindow() override {
        if (!dlg_.CommandLineMode()) dlg_.View()->activate_window();
    }
    void ShowMessageBox(std::string_view text, std::string_view caption, MessageBoxIcon icon,
                        bool owned_by_main) override {
        zelm::ui::MessageBoxRequest request;
        request.text = std::string(text);
        request.caption = std::string(caption);
        request.icon = icon == MessageBoxIcon::Error     ? zelm::ui::MessageIcon::kError
                       : icon == MessageBoxIcon::Warning ? zelm::ui::MessageIcon::kWarning
                                                         : zelm::ui::MessageIcon::kInformation;
        request.owned = owned_by_main;
        dlg_.View()->message_box(request);
    }
    void QuitApplication(int code) override { dlg_.QuitSequence(code); }

private:
    CKestrunDlg& dlg_;
};

}  // namespace

bool CKestrunDlg::CheckDomain() { return ::CheckDomain(); }

bool CKestrunDlg::SingleInstance(bool enforce) {
    m_InstanceHost = std::make_unique<DialogInstanceHost>(*this);
    ServiceState& state = TheServiceState();
    if (!CheckSingleInstance(state, m_InstanceHost.get(), kApplicationGuid, enforce)) {
        DBG_LOG("Single instance: no instance window");
        if (enforce && !state.no_private_folder.empty()) {
            // No other copy can be seen: this run cannot be the only one, and
            // is not reported as a second one either.
            EndWithoutSingleInstance(state.no_private_folder);
            return false;
        }
        return true;
    }
    if (state.main_window != m_InstanceHost.get()) return true;  // another dialog's window
    // Only the copy that holds the single instance clears what ended
    // updaters and builders left; a further copy (MultiInstance, Shift)
    // leaves them.
    if (state.lock.held()) {
        RemoveUpdaterLeftovers(state);
        zelm::builder::ProgramCopy::RemoveLeftovers(zelm::sys::temp_dir());
    }
    // Messages to the hidden window are handled on the UI thread, in the
    // view's loop, as soon as they arrive.
    for (int fd : InstanceWindowFds(state)) m_View->watch_fd(fd, [&state] { PumpInstanceWindow(state); });
    return true;
}

void CKestrunDlg::EndWithoutSingleInstance(const std::string& reason) {
    constexpr int32_t code = kResultInternalError;
    std::string line = reason;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    Log("%s\r\n", line.c_str());
    zelm::sys::console_output(reason);
    m_LastResult.store(code);
    // A job, the find_device probe among them, leaves its code in the result
    // files; queries leave them alone.
    if (!QueryAsked()) WriteResult(code);
    QuitSequence(code);
}

void CKestrunDlg::ReleaseSingleInstance() {
    ServiceState& state = TheServiceState();
    if (m_InstanceHost && state.main_window == m_InstanceHost.get()) ResetServiceState(state);
    m_InstanceHost.reset();
}

void CKestrunDlg::CheckVersion() {
    VersioningOutcome outcome = RunToolVersioning(TheServiceState());
    DBG_LOG("Version check: %s", outcome == VersioningOutcome::Started         ? "versioning tool started"
                                 : outcome == VersioningOutcome::OutsideDomain ? "outside the maker's network"
                                 : outcome == VersioningOutcome::ToolNotFound
                                     ? "versioning tool not found"
                                     : "versioning tool not started");
}

}  // namespace tarnwick
