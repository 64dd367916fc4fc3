// Menu 129: the six option toggles and the settings file they write, the
// update check, and the commands that reach the dialog through its hidden
// instance window.
#include <fstream>
#include <sstream>

#include "app/dialog/dialog_fixture.h"
#include "ini/ini.h"
#include "instance/instance_record.h"
#include "services.h"
#include "support/scoped_temp_dir.h"
#include "system/hook.h"

using namespace tarnwick;

namespace {

namespace id = zelm::ui::id;

// One menu item under test: its command id, the key it writes under [CONFIG] in setting.ini, and
// its value in the start file.
struct ToggleCase {
    int menu;
    const char* key;
    bool start;
};

// Start values mixed, so that a toggle that always writes the same value
// shows.
constexpr ToggleCase kToggles[] = {
    {id::kMenuClearSnData, "ClearSN_Data", false},
    {id::kMenuClearCalibrationData, "ClearCalibration_Data", true},
    {id::kMenuClearFixPatternData, "ClearFixPattern_Data", false},
    {id::kMenuClearAfData, "ClearAf_Data", true},
    {id::kMenuUpdateManufacturer, "UpdateManufacturer", true},
    {id::kMenuUpdateSerialnumber, "UpdateSerialnumber", false},
};

// Reads the option field that matches key; any key not listed falls through to UpdateSerialnumber.
bool OptionOf(const Settings& s, std::string_view key) {
    if (key == "ClearSN_Data") return s.ClearSN_Data;
    if (key == "ClearCalibration_Data") return s.ClearCalibration_Data;
    if (key == "ClearFixPattern_Data") return s.ClearFixPattern_Data;
    if (key == "ClearAf_Data") return s.ClearAf_Data;
    if (key == "UpdateManufacturer") return s.UpdateManufacturer;
    return s.UpdateSerialnumber;
}

// A binary read keeps the bytes exactly, so comparing two reads catches any rewrite, line endings
// included.
std::string ReadAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class MenuTest : public DialogFixture {
protected:
    std::filesystem::path SettingsFile() const { return folder_ / "setting.ini"; }

    // A settings file with every toggle at its start value and a
    // serial-number tool, so that items 32776 and 32777 are enabled.
    void WriteStartSettings(const std::string& extra = {}) {
        // Binary mode keeps the "\r\n" line endings as written.
        std::ofstream out(SettingsFile(), std::ios::binary);
        out << "[CONFIG]\r\nUpdateSNTool=sn_tool\r\n";
        for (const auto& t : kToggles) out << t.key << "=" << (t.start ? "1" : "0") << "\r\n";
        // Extra text goes after the [CONFIG] keys, so it can open another section such as
        // [SETTING].
        out << extra;
    }

    std::string KeyIn(const std::filesystem::path& file, const char* key) {
        // "(none)" comes back for a missing key, so a key that was never written fails the
        // comparison instead of reading as "0".
        return zelm::ini::get_string(file, "CONFIG", key, "(none)");
    }
};

TEST_F(MenuTest, EachToggleWritesItsKeyAndCheckMarkAndTwoClicksRestoreIt) {
    WriteStartSettings();
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        for (const auto& t : kToggles) {
            SCOPED_TRACE(t.key);
            OnUi([&] { EXPECT_EQ(view_.menu_checked(t.menu), t.start); });
            // Two clicks per toggle: the first flips it away from its start value, the second
            // brings it back.
            for (bool expected : {!t.start, t.start}) {
                view_.choose_menu(t.menu);
                OnUi([&] {
                    EXPECT_EQ(OptionOf(dlg_->m_Settings, t.key), expected);
                    EXPECT_EQ(view_.menu_checked(t.menu), expected);
                });
                // The file is checked after each click, so a click that writes only on one of the
                // two ways shows.
                EXPECT_EQ(KeyIn(SettingsFile(), t.key), expected ? "1" : "0");
            }
        }
        view_.request_close();
    });
    // The check marks were set by the toggles, one per click.
    for (const auto& t : kToggles)
        EXPECT_EQ(CountCalls(view_.calls(), "menu_check " + std::to_string(t.menu)), 3u) << t.key;
}

TEST_F(MenuTest, AfterARestartEachOptionStartsAsLastWritten) {
    WriteStartSettings();
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        // Each toggle is clicked once, so each ends opposite its start value; the empty UI call
        // lets those clicks finish before the close.
        for (const auto& t : kToggles) view_.choose_menu(t.menu);
        OnUi([] {});
        view_.request_close();
    });
    // The first dialog is destroyed before the second is made on a new view.
    dlg_.reset();

    zelm::ui::HeadlessView again;
    Make();
    // DoModal blocks this thread, so another thread waits for the window to be shown and then asks
    // it to close.
    std::thread closer([&] {
        ASSERT_TRUE(WaitFor([&] { return HasCall(again.calls(), "on_window_pos_changing show=1"); }));
        again.request_close();
    });
    dlg_->DoModal(again);
    closer.join();
    for (const auto& t : kToggles) {
        // The new dialog starts from the values the first one wrote.
        EXPECT_EQ(OptionOf(dlg_->m_Settings, t.key), !t.start) << t.key;
        EXPECT_EQ(again.menu_checked(t.menu), !t.start) << t.key;
    }
    dlg_.reset();  // before its view
}

TEST_F(MenuTest, WithWorkspaceElsewhereTheToggleWritesTheSettingsFileThere) {
    const auto workspace = folder_ / "workspace";
    std::filesystem::create_directories(workspace);
    // The Workspace entry under [SETTING] points the settings to another folder.
    WriteStartSettings("[SETTING]\r\nWorkspace=" + workspace.string() + "\r\n");
    const std::string program_file = ReadAll(SettingsFile());
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        view_.choose_menu(id::kMenuClearSnData);
        OnUi([] {});
        view_.request_close();
    });
    // The toggle's write lands in the Workspace's setting.ini, while the program folder's file
    // stays byte for byte as it was.
    EXPECT_EQ(KeyIn(workspace / "setting.ini", "ClearSN_Data"), "1");
    EXPECT_EQ(ReadAll(SettingsFile()), program_file);
    EXPECT_TRUE(view_.menu_checked(id::kMenuClearSnData));
}

TEST_F(MenuTest, CheckUpdateWithoutAnUpdaterSaysSoAndLeavesNoInputFile) {
    const auto temp = folder_ / "tmp";
    std::filesystem::create_directories(temp);
    // Temporary files go to temp for the test's scope, so is_empty below shows that no input file
    // was left.
    const zelm::test::ScopedTempDir temp_dir(temp);
    UpdaterConfig config;
    // An embedded updater that returns no bytes means the program carries no updater.
    config.embedded_updater = [] { return std::optional<std::vector<uint8_t>>(); };
    // The hook installs config only for this scope.
    const zelm::sys::ScopedHook<&SetUpdaterConfig> installed{config};
    Make();
    Run([this] {
        ASSERT_TRUE(WaitShown());
        view_.choose_menu(id::kMenuCheckUpdate);
        OnUi([] {});
        view_.request_close();
    });
    EXPECT_NE(view_.pane_text(id::kMainPane).find("Check update: this program carries no updater.\r\n"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(temp));
}

// Records of a master tool reach the hidden window of this dialog (by its
// handle: the class name may belong to another process of this user).
class InstanceCommandTest : public DialogFixture {
protected:
    // Wraps a command record of the given type in a WM_COPYDATA message of kMasterCopyKind and
    // posts it to the window by its handle.
    void Send(uint32_t window, uint32_t type) {
        InstanceRecord r{};
        r.category = static_cast<uint32_t>(RecordCategory::Command);
        r.type = type;
        zelm::instance::WindowMessage m;
        m.message = zelm::instance::WM_COPYDATA;
        m.copy_kind = kMasterCopyKind;
        m.copy_data = EncodeInstanceRecord(r);
        ASSERT_TRUE(zelm::instance::post_message(zelm::instance::handle_window_name(window), m));
    }
};

TEST_F(InstanceCommandTest, ActivateShowsTheWindowAndCloseEndsTheRunWith888) {
    Make();
    const int code = Run([this] {
        ASSERT_TRUE(WaitShown());
        uint32_t window = 0;
        OnUi([&] {
            // The hidden window's handle comes from the service state; hiding the view and
            // clearing the calls makes sure the activate call below comes only from the command.
            window = TheServiceState().hidden_window;
            view_.show_window(false);
            view_.clear_calls();
        });
        ASSERT_NE(window, 0u);
        Send(window, 8);  // activate: shown (restored, raised and focused)
        ASSERT_TRUE(WaitFor([this] { return HasCall(view_.calls(), "activate_window"); }));
        bool shown = false;
        OnUi([&] { shown = view_.window_visible(); });
        EXPECT_TRUE(shown);
        Send(window, 7);  // close: the run ends on the UI thread with 888
    });
    // The close command ends the run with kInstanceExitCode.
    EXPECT_EQ(code, kInstanceExitCode);
    // Every view call, the commands' calls included, was made on the UI thread.
    EXPECT_EQ(view_.off_thread_calls(), 0);
    // The dialog gives the service state up when it goes.
    dlg_.reset();
    EXPECT_EQ(TheServiceState().hidden_window, 0u);
    EXPECT_TRUE(TheServiceState().name.empty());
}

}  // namespace
