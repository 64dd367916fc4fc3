// The dialog's calls into the tool services: the domain check, the single
// instance with its hidden window, and the version check.
#include <poll.h>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "services.h"
#include "system/system.h"

namespace {

// What the hidden instance window asks of the main window; every call
// comes on the UI thread (PumpInstanceWindow runs there).
class DialogInstanceHost final : public InstanceHost {
public:
    explicit DialogInstanceHost(CKestrunDlg& dlg) : dlg_(dlg) {}
    void ActivateMainWindow() override { dlg_.View()->show_window(true); }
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

void CKestrunDlg::SingleInstance(bool enforce) {
    static_assert(sizeof(DialogInstanceHost) > 0);
    m_InstanceHost = std::make_unique<DialogInstanceHost>(*this);
    ServiceState& state = TheServiceState();
    if (!CheckSingleInstance(state, m_InstanceHost.get(), kApplicationGuid, enforce)) {
        DBG_LOG("Single instance: no instance window");
        return;
    }
    // Messages to the hidden window are handled on the UI thread; this
    // thread only watches for them.
    m_InstanceWatcher = std::thread([this, &state] {
        std::vector<int> fds = InstanceWindowFds(state);
        std::vector<pollfd> polls;
        for (int fd : fds) polls.push_back(pollfd{fd, POLLIN, 0});
        while (RunFlag()) {
            for (pollfd& p : polls) p.revents = 0;
            if (!polls.empty() && ::poll(polls.data(), polls.size(), 0) > 0 && !m_InstancePumpQueued.exchange(true)) {
                OnUiThread([this, &state] {
                    m_InstancePumpQueued = false;
                    PumpInstanceWindow(state);
                });
            }
            zelm::sys::sleep_ms(20);
        }
    });
}

void CKestrunDlg::CheckVersion() {
    VersioningOutcome outcome = RunToolVersioning(TheServiceState());
    DBG_LOG("Version check: %s", outcome == VersioningOutcome::Started         ? "versioning tool started"
                                 : outcome == VersioningOutcome::OutsideDomain ? "outside the maker's network"
                                 : outcome == VersioningOutcome::ToolNotFound  ? "versioning tool not found"
                                                                               : "versioning tool not started");
}
