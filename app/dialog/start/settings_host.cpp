// The settings loaders' side of the dialog: where their steps reach the
// window, the file information and the result writer.
#include "config/config_loader.h"
#include "dialog/kestrun_dlg.h"
#include "panes/find_file.h"
#include "resources/resources.h"

namespace tarnwick {

namespace {

// Routes the settings loader's callbacks to the dialog and its view. It holds references only and
// lives for the duration of a single LoadConfig or LoadConfigEx call.
class DialogConfigHost final : public ConfigHost {
public:
    // The dialog must already have a view: View() is dereferenced here.
    explicit DialogConfigHost(CKestrunDlg& dlg) : dlg_(dlg), view_(*dlg.View()) {}

    void SetMenuCheck(int id, bool checked) override { view_.menu_check(id, checked); }
    void SetMenuEnabled(int id, bool enabled) override { view_.menu_enable(id, enabled); }
    void ShowFirmwareName(const std::string& text) override { view_.set_text(zelm::ui::id::kFileEdit, text); }
    bool CheckDomain() override { return dlg_.CheckDomain(); }
    void Log(const std::string& text) override { dlg_.Log("%s", text.c_str()); }
    std::string WindowTitle() override { return view_.title(); }
    void SetWindowTitle(const std::string& title) override { view_.set_title(title); }
    // The number other processes reach the dialog's window by, when it has one.
    uint64_t WindowHandle() override {
        // The dialog's own handle is preferred whenever it is nonzero; the view's handle is the
        // fallback.
        return dlg_.DialogWindowHandle() != 0 ? dlg_.DialogWindowHandle() : view_.window_handle();
    }
    std::filesystem::path FindFile(const std::filesystem::path& name,
                                   const std::filesystem::path& folder) override {
        // The program folder is passed as the third place to search.
        return tarnwick::FindFile(name.string(), folder.string(), dlg_.m_ProgramFolder.string());
    }
    void LoadBinInfo(const std::filesystem::path& file) override { dlg_.LoadBinInfo(file.string()); }
    // Bits are only ORed in, so options already set on the handle are never cleared here.
    void OrHandleOptions(uint32_t bits) override { dlg_.m_Handle.options |= bits; }
    void LoadResultConfig(const std::optional<std::filesystem::path>& settings_file) override {
        dlg_.LoadResultConfig(settings_file);
    }
    void ApplyControls(const ControlState& state) override { dlg_.ApplyControls(state); }

private:
    CKestrunDlg& dlg_;
    zelm::ui::View& view_;
};

// The text of string 140; empty when there is no resource module or the string does not load.
std::string ToolTitle() {
    auto self = zelm::res::ResourceModule::self();
    if (!self) return {};
    auto text = zelm::res::load_string(*self, 140);
    return text ? zelm::res::utf16_to_utf8(*text) : std::string();
}

}  // namespace

// The loader sees whether a package image is loaded at the moment of the call.
ConfigContext CKestrunDlg::MakeConfigContext() const {
    return ConfigContext{m_ProgramFolder, ToolTitle(), HasPackageImage()};
}

void CKestrunDlg::LoadConfig(const std::filesystem::path& path) {
    DialogConfigHost host(*this);
    tarnwick::LoadConfig(m_Settings, path, MakeConfigContext(), host);
}

void CKestrunDlg::LoadConfigEx(const std::filesystem::path& path) {
    DialogConfigHost host(*this);
    tarnwick::LoadConfigEx(m_Settings, path, MakeConfigContext(), host);
}

// The control state is computed from the current settings and then shown through ApplyControls.
void CKestrunDlg::SetConfig() { ApplyControls(tarnwick::SetConfig(m_Settings, HasPackageImage())); }

// The tabs are rebuilt from scratch in list order. Listed panes are only hidden; panes not listed
// keep their current visibility.
void CKestrunDlg::ApplyControls(const ControlState& state) {
    namespace id = zelm::ui::id;
    zelm::ui::View& v = *m_View;
    v.tab_clear(id::kTab);
    for (size_t i = 0; i < state.tabs.size(); ++i) v.tab_insert(id::kTab, static_cast<int>(i), state.tabs[i]);
    for (int pane : state.hidden_panes) v.show(pane, false);
    // Each button is enabled and shown together, or disabled and hidden together.
    for (auto [control, on] : state.buttons) {
        v.enable(control, on);
        v.show(control, on);
    }
    // The file box and its choose button share one flag, and the two SUB fields share another.
    v.show(id::kFileEdit, state.show_file_box);
    v.show(id::kChooseFile, state.show_file_box);
    v.show(id::kDeviceSub, state.show_sub);
    v.show(id::kFileSub, state.show_sub);
    v.set_text(id::kIdLabels, state.id_labels);
}

}  // namespace tarnwick
