// Settings: defaults, clamps of both loaders, the second file laid over the
// first, the Workspace folder, the device set and the effects on the dialog.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "config/config_loader.h"
#include "config/config_schema.h"
#include "ini/ini.h"
#include "support/temp_folder.h"

using namespace tarnwick;

namespace fs = std::filesystem;

namespace {

// Records what the loaders ask of the dialog. FindFile follows the tool's
// rule: an existing name, else folder / name, else program folder / name,
// else the name.
class FakeHost : public ConfigHost {
public:
    // Keeps a reference to the fixture's exe_, so FindFile sees the value that SetUp assigns
    // later. The host must not outlive that path.
    explicit FakeHost(const fs::path& exe) : exe_(exe) {}  // kept by reference

    void SetMenuCheck(int id, bool checked) override { checks[id] = checked; }
    void SetMenuEnabled(int id, bool enabled) override { enabled_items[id] = enabled; }
    void ShowFirmwareName(const std::string& text) override { file_box = text; }
    // Counts calls so tests can tell which loader asked; on_intranet decides the answer.
    bool CheckDomain() override {
        ++domain_checks;
        return on_intranet;
    }
    void Log(const std::string& text) override { log += text; }
    std::string WindowTitle() override { return title; }
    void SetWindowTitle(const std::string& t) override { title = t; }
    // A fixed handle, which is why the intranet title in DialogEffects reads "[0x1A2B] Tool
    // [Intranet]".
    uint64_t WindowHandle() override { return 0x1A2B; }
    // For example, "sf.sfw" with an empty folder is not in the current folder. It therefore
    // becomes exe_ / "sf.sfw" when that exists, and stays "sf.sfw" otherwise.
    fs::path FindFile(const fs::path& name, const fs::path& folder) override {
        std::error_code ec;
        if (name.empty() || fs::exists(name, ec)) return name;
        if (!folder.empty() && fs::exists(folder / name, ec)) return folder / name;
        if (fs::exists(exe_ / name, ec)) return exe_ / name;
        return name;
    }
    void LoadBinInfo(const fs::path& file) override { bin_info.push_back(file); }
    // Bits accumulate across both loaders. Tests zero handle_options first when they want to see
    // one loader's bits alone.
    void OrHandleOptions(uint32_t bits) override { handle_options |= bits; }
    void LoadResultConfig(const std::optional<fs::path>& file) override {
        ++result_loads;
        result_config = file;
    }
    void ApplyControls(const ControlState& state) override { controls = state; }

    bool on_intranet = false;
    std::map<int, bool> checks, enabled_items;
    std::string file_box, log, title = "Tool";
    int domain_checks = 0, result_loads = 0;
    std::vector<fs::path> bin_info;
    uint32_t handle_options = 0;
    std::optional<fs::path> result_config;
    ControlState controls;

private:
    const fs::path& exe_;
};

class SettingsLoader : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_folder_.path();
        ASSERT_FALSE(dir_.empty());
        exe_ = dir_ / "bin";
        fs::create_directories(exe_);
        ctx_.exe_folder = exe_;
        // s_ starts from the defaults before any test loads into it.
        InitDefaultConfig(s_);
    }

    fs::path write(const std::string& name, const std::string& text) {
        const fs::path p = exe_ / name;
        // Truncates any earlier file, so reusing a name such as "ws.ini" replaces its text.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    void load(const std::string& text) { LoadConfig(s_, write("setting.ini", text), ctx_, host_); }
    void load_ex(const std::string& text) { LoadConfigEx(s_, write("internal.ini", text), ctx_, host_); }

    zelm::test::TempFolder temp_folder_{"config_test"};
    fs::path dir_, exe_;
    ConfigContext ctx_;
    Settings s_;
    // Declared after exe_, so the reference FakeHost keeps names an already-constructed path.
    FakeHost host_{exe_};
};

// Each key's value as text, for comparing whole records.
std::map<std::string, std::string> values_of(const Settings& s) {
    std::map<std::string, std::string> out;
    for (const ConfigKey& k : ConfigSchema()) {
        // An OptionFlag is shown through Has as "1" or "0". Any other field is read through its
        // member pointer, and plain numbers go through int64_t so signed and unsigned fields print
        // alike.
        std::string v = std::visit(
            [&](const auto& field) -> std::string {
                using F = std::decay_t<decltype(field)>;
                if constexpr (std::is_same_v<F, OptionFlag>) {
                    return s.Has(field) ? "1" : "0";
                } else {
                    const auto& value = s.*field;
                    using T = std::decay_t<decltype(value)>;
                    if constexpr (std::is_same_v<T, fs::path>)
                        return value.string();
                    else if constexpr (std::is_same_v<T, std::string>)
                        return value;
                    else if constexpr (std::is_same_v<T, CopyableAtomic<uint16_t>>)
                        return std::to_string(value.load());
                    else
                        return std::to_string(static_cast<int64_t>(value));
                }
            },
            k.field);
        // Keys such as "SETTING.FlashSize", so two records compare entry by entry and a mismatch
        // names its key.
        out[std::string(k.section) + "." + k.key] = v;
    }
    return out;
}

TEST_F(SettingsLoader, NoFileGivesTheDefaults) {
    // The default firmware name must exist in the program folder for FindFile to resolve it there.
    std::ofstream(exe_ / "sf.sfw") << "x";
    LoadConfig(s_, exe_ / "missing.ini", ctx_, host_);

    EXPECT_EQ(s_.FirmwarePath, exe_ / "sf.sfw");  // resolved against the program folder
    EXPECT_EQ(s_.FirmwareFileName, "sf.sfw");
    EXPECT_EQ(host_.file_box, (exe_ / "sf.sfw").string());
    EXPECT_EQ(host_.bin_info, std::vector<fs::path>{exe_ / "sf.sfw"});
    EXPECT_EQ(s_.FlashSize, 8);
    EXPECT_TRUE(s_.AnyDevice);
    EXPECT_EQ(host_.handle_options, kHandleOptionAnyDevice);
    EXPECT_TRUE(s_.Has(option::ShowHash));
    EXPECT_TRUE(s_.Has(option::ScanLoadedFW));
    EXPECT_TRUE(s_.Has(option::NoMixCode));
    EXPECT_FALSE(s_.Has(option::DownloadJob));
    EXPECT_EQ(s_.AutoScanInDelay, 200);
    EXPECT_EQ(s_.AutoScanOutDelay, 200);
    EXPECT_EQ(s_.ScanDelay, 0);
    EXPECT_EQ(s_.RetryTimes, 3);
    EXPECT_EQ(s_.SensorType, 0xFF);
    EXPECT_EQ(s_.Delay, 3);
    EXPECT_TRUE(s_.ClearAllCalibration_Data);
    EXPECT_EQ(s_.SourcePath, "FWPackages");
    EXPECT_EQ(s_.Workspace, exe_);
    EXPECT_FALSE(s_.HasSNTool);
    EXPECT_FALSE(host_.enabled_items.at(kMenuUpdateManufacturer));
    EXPECT_FALSE(host_.enabled_items.at(kMenuUpdateSerialnumber));
    EXPECT_EQ(host_.domain_checks, 1);  // runs whatever CheckUpdate says
    EXPECT_EQ(host_.result_loads, 1);
    EXPECT_FALSE(host_.result_config.has_value());
    EXPECT_EQ(host_.controls.tabs, std::vector<std::string>{"Log"});
    EXPECT_EQ(host_.title, "Tool");
}

TEST_F(SettingsLoader, ClampsHoldInBothLoaders) {
    struct Case {
        const char* line;
        int32_t Settings::*field;  // null: RetryTimes
        int32_t expected;
    };
    const Case cases[] = {
        {"AutoScanInDelay=50", &Settings::AutoScanInDelay, 200},
        {"AutoScanInDelay=20000", &Settings::AutoScanInDelay, 10000},
        {"AutoScanInDelay=700", &Settings::AutoScanInDelay, 700},
        {"AutoScanOutDelay=-3", &Settings::AutoScanOutDelay, 200},
        {"AutoScanOutDelay=10001", &Settings::AutoScanOutDelay, 10000},
        {"ScanDelay=-5", &Settings::ScanDelay, 0},
        {"ScanDelay=10000", &Settings::ScanDelay, 10000},
        {"ScanDelay=99999", &Settings::ScanDelay, 10000},
        {"RetryTimes=11", nullptr, 3},
        {"RetryTimes=10", nullptr, 10},
        {"RetryTimes=-1", nullptr, 3},
        {"RetryTimes=65541", nullptr, 3},
        {"RetryTimes=0", nullptr, 0},
    };
    // Each case runs twice: through LoadConfig alone, and through LoadConfigEx over a LoadConfig
    // of a missing file. Both loaders must clamp the same way. For example, AutoScanInDelay=50
    // falls back to 200 rather than being raised to a minimum, while 20000 is capped at 10000.
    // RetryTimes=11 gives the default 3, but 10 and 0 are kept.
    for (bool second_file : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.line) + (second_file ? " (second file)" : ""));
            Settings s;
            InitDefaultConfig(s);
            const fs::path file = write("clamp.ini", std::string("[SETTING]\n") + c.line + "\n");
            if (second_file) {
                LoadConfig(s, exe_ / "missing.ini", ctx_, host_);
                LoadConfigEx(s, file, ctx_, host_);
            } else {
                LoadConfig(s, file, ctx_, host_);
            }
            // RetryTimes is a CopyableAtomic, so it is read through load(); a null field selects
            // it.
            EXPECT_EQ(c.field ? s.*c.field : static_cast<int32_t>(s.RetryTimes.load()), c.expected);
        }
    }
}

TEST_F(SettingsLoader, SecondFileChangesOnlyItsKeys) {
    load(
        "[SETTING]\nFlashSize=16\nCheckUpdate=1\nChangeProductString=Cam X\nDelay=7\nAutoScanInDelay=900\n"
        "OutputResult=1\nWorkspace=ws\nPreRun=pre.sh\n[CONFIG]\nClearAf_Data=1\nUpdateSNTool=sn.exe\n"
        "[MASTER]\nMasterMode=1\nAllowDowngrade=1\nSourcePath=pk\n[DEBUG]\nLogToFile=1\n");
    Settings expected = s_;
    auto before = values_of(s_);
    ASSERT_EQ(before["SETTING.CheckUpdate"], "1");
    ASSERT_EQ(before["SETTING.ChangeProductString"], "Cam X");

    load_ex("[SETTING]\nFlashSize=4\n");
    auto after = values_of(s_);
    // The expected record is the first file's, with FlashSize from the second file. CheckUpdate
    // and ChangeProductString are cleared even though the second file does not name them.
    before["SETTING.FlashSize"] = "4";
    before["SETTING.CheckUpdate"] = "0";
    before["SETTING.ChangeProductString"] = "";
    EXPECT_EQ(after, before);
    EXPECT_EQ(host_.domain_checks, 1);  // only LoadConfig's
    EXPECT_EQ(host_.bin_info.size(), 1u);
    EXPECT_EQ(host_.result_loads, 1);
}

TEST_F(SettingsLoader, SecondFileAppliesTheRules) {
    load("[SETTING]\nAnyDevice=0\nAttachConsole=1\n[MASTER]\nMasterMode=1\nAllowDowngrade=1\n");
    // Cleared so that only the bits LoadConfigEx adds are checked.
    host_.handle_options = 0;
    load_ex(
        "[SETTING]\nNoMixCode=0\nRetryTimes=12\nBypassFile=1\nAnyDevice=1\nAttachConsole=0\nbin=other\n"
        "[MASTER]\nMasterMode=0\n");
    EXPECT_TRUE(s_.Has(option::NoMixCode));
    // RetryTimes=12 is out of range, so the default 3 returns. NoMixCode stays set despite the
    // file's NoMixCode=0.
    EXPECT_EQ(s_.RetryTimes, 3);
    EXPECT_EQ(host_.handle_options, kHandleOptionBypassFile);
    EXPECT_FALSE(s_.AnyDevice);     // not read by the second loader
    EXPECT_TRUE(s_.AttachConsole);  // nor this
    EXPECT_NE(s_.FirmwarePath.filename(), "other");
    EXPECT_FALSE(s_.AllowDowngrade);  // MasterMode off clears it
}

TEST_F(SettingsLoader, WorkspaceIsStoredAsAnAbsoluteFolder) {
    fs::create_directories(exe_ / "out");
    fs::create_directories(dir_ / "elsewhere");
    fs::create_directories(fs::path(exe_.string() + "side"));
    struct Case {
        std::string value;
        fs::path config, config_ex;  // LoadConfig's, LoadConfigEx's
    };
    // For an existing folder both loaders store the same path. For a missing one, LoadConfig falls
    // back to the program folder while LoadConfigEx keeps exe_ / "missing". The value "side"
    // resolves to "<exe_>side", the program folder's text with the value appended directly.
    const Case cases[] = {
        {"", exe_, exe_},
        {"out", exe_ / "out", exe_ / "out"},
        {"side", fs::path(exe_.string() + "side"), fs::path(exe_.string() + "side")},
        {(dir_ / "elsewhere").string(), dir_ / "elsewhere", dir_ / "elsewhere"},
        {"missing", exe_, exe_ / "missing"},
    };
    const fs::path cwd = fs::current_path();
    // The current folder is process-wide, so it is set to dir_ here and restored before the final
    // checks.
    fs::current_path(dir_);
    for (const Case& c : cases) {
        SCOPED_TRACE("Workspace=" + c.value);
        Settings s;
        LoadConfig(s, write("ws.ini", "[SETTING]\nWorkspace=" + c.value + "\n"), ctx_, host_);
        EXPECT_EQ(s.Workspace, c.config);
        Settings t;
        LoadConfig(t, exe_ / "missing.ini", ctx_, host_);
        LoadConfigEx(t, write("ws.ini", "[SETTING]\nWorkspace=" + c.value + "\n"), ctx_, host_);
        EXPECT_EQ(t.Workspace, c.config_ex);
    }
    // A folder found relative to the current folder is kept as an absolute path.
    Settings s;
    LoadConfig(s, write("ws.ini", "[SETTING]\nWorkspace=elsewhere\n"), ctx_, host_);
    fs::current_path(cwd);
    EXPECT_EQ(s.Workspace, dir_ / "elsewhere");
    EXPECT_TRUE(s.Workspace.is_absolute());
}

TEST_F(SettingsLoader, DeviceSetRecords) {
    load(
        "[SETTING]\nFindDeviceInSet=1\nbin=main.sfw\n[DEVICE]\nDeviceSetCount=3\n"
        "VID_1=0x0c45\nPID_1=6366\nBCD_1=12zz\nNEW_VID_1=1234\nNEW_PID_1=0xABCDE\nBIN_1=one.sfw\n"
        "VID_2=ffffffff1\n");
    ASSERT_EQ(s_.DeviceSetCount, 3);
    EXPECT_EQ(s_.DeviceSetLoaded, 3);
    const DeviceSetEntry& a = s_.DeviceSet[0];
    EXPECT_EQ(a.VID, 0x0C45u);
    // "6366" has no "0x" prefix yet is read as hex, giving 0x6366. "1234" for NEW_VID is read the
    // same way.
    EXPECT_EQ(a.PID, 0x6366u);
    EXPECT_EQ(a.BCD, 0x12u);  // stops at the first non-hex character
    EXPECT_EQ(a.NEW_VID, 0x1234);
    EXPECT_EQ(a.NEW_PID, 0xBCDE);  // low 16 bits
    EXPECT_EQ(a.NEW_BCD, 0);
    EXPECT_EQ(a.FirmwarePath, "one.sfw");
    EXPECT_EQ(s_.DeviceSet[1].VID, 0xFFFFFFF1u);  // the last eight digits
    EXPECT_EQ(s_.DeviceSet[2].VID, 0u);
    EXPECT_EQ(s_.DeviceSet[2].FirmwarePath, s_.FirmwarePath);  // BIN_n defaults to the firmware

    // The count is capped at 200, and a second file cannot name records
    // that were never read.
    Settings many;
    LoadConfig(many,
               write("many.ini", "[SETTING]\nFindDeviceInSet=1\n[DEVICE]\nDeviceSetCount=250\nVID_200=7\n"),
               ctx_, host_);
    // 250 is cut to 200. VID_200 lands at index 199 because records are numbered from 1.
    EXPECT_EQ(many.DeviceSetCount, 200);
    EXPECT_EQ(many.DeviceSet[199].VID, 7u);
    load_ex("[DEVICE]\nDeviceSetCount=5\n");
    // s_ loaded 3 records, so the second file's count of 5 is refused and the count stays 3.
    EXPECT_EQ(s_.DeviceSetCount, 3);

    // Without FindDeviceInSet no record is read.
    Settings off;
    LoadConfig(off, write("off.ini", "[DEVICE]\nDeviceSetCount=2\nVID_1=5\n"), ctx_, host_);
    // The count is stored even when no record is read, so only DeviceSetLoaded (0) shows that the
    // records were skipped.
    EXPECT_EQ(off.DeviceSetCount, 2);
    EXPECT_EQ(off.DeviceSetLoaded, 0);
    EXPECT_EQ(off.DeviceSet[0].VID, 0u);
}

TEST_F(SettingsLoader, CommandLineWinsOverTheFile) {
    // Set before loading, as the command line would. The file's bin and AutoDL=0 then leave both
    // unchanged.
    s_.FirmwarePath = "given.sfw";
    s_.Set(option::DownloadJob, true);
    load("[SETTING]\nbin=file.sfw\nAutoDL=0\n");
    EXPECT_EQ(s_.FirmwareFileName, "given.sfw");
    EXPECT_EQ(s_.FirmwarePath, "given.sfw");
    EXPECT_TRUE(s_.Has(option::DownloadJob));
    load_ex("[SETTING]\nAutoDL=0\n");
    EXPECT_TRUE(s_.Has(option::DownloadJob));

    Settings t;
    LoadConfig(t, write("auto.ini", "[SETTING]\nAutoDL=1\n"), ctx_, host_);
    EXPECT_TRUE(t.Has(option::DownloadJob));
    LoadConfigEx(t, write("auto2.ini", "[SETTING]\nAutoDL=0\n"), ctx_, host_);
    EXPECT_FALSE(t.Has(option::DownloadJob));  // a setting, not a request: the second file may clear it
}

TEST_F(SettingsLoader, DialogEffects) {
    std::ofstream(exe_ / "sn.exe") << "x";
    // With the intranet on and a package title of more than 2 characters, the window title becomes
    // the package title with "[Master]" before it in master mode.
    host_.on_intranet = true;
    ctx_.tool_title = "Package";
    ctx_.has_builtin_image = true;
    load(
        "[CONFIG]\nClearSN_Data=1\nClearAf_Data=1\nUpdateSNTool=sn.exe\nUpdateSerialnumber=1\n"
        "[SETTING]\nBypassFile=1\nAnyDevice=0\nShowSub=1\nSaveHash=1\nNoMixCode=0\n"
        "[MASTER]\nMasterMode=1\nAllowDowngrade=1\n");
    EXPECT_TRUE(host_.checks.at(kMenuClearSNData));
    EXPECT_FALSE(host_.checks.at(kMenuClearCalibrationData));
    EXPECT_TRUE(host_.checks.at(kMenuClearAfData));
    // "sn.exe" exists in the program folder, so FindFile resolves it, and HasSNTool enables the
    // serial-number item.
    EXPECT_EQ(s_.UpdateSNTool, exe_ / "sn.exe");
    EXPECT_TRUE(s_.HasSNTool);
    EXPECT_TRUE(host_.enabled_items.at(kMenuUpdateSerialnumber));
    EXPECT_TRUE(host_.checks.at(kMenuUpdateSerialnumber));
    EXPECT_FALSE(host_.checks.at(kMenuUpdateManufacturer));
    EXPECT_EQ(host_.log, "*Advance mode is ON\r\n");
    EXPECT_EQ(host_.title, "[Master]Package");
    EXPECT_EQ(host_.handle_options, kHandleOptionBypassFile);
    EXPECT_TRUE(s_.AllowDowngrade);
    EXPECT_TRUE(s_.Has(option::NoMixCode));
    // Advance mode shows every debug tab and button.
    EXPECT_EQ(s_.DebugLog, 1);
    EXPECT_EQ(host_.controls.tabs, (std::vector<std::string>{"Log", "Detail", "UART"}));
    // Every button except the rescue button is shown.
    for (auto [id, shown] : host_.controls.buttons) EXPECT_EQ(shown, id != kCtlRescueButton) << id;
    EXPECT_FALSE(host_.controls.show_file_box);
    EXPECT_TRUE(host_.controls.show_sub);
    EXPECT_EQ(host_.controls.id_labels, "Vid:\nPid:\nBcd:\nSub:");
    // The result configuration is the settings file that was just loaded.
    EXPECT_EQ(host_.result_config, exe_ / "setting.ini");

    // The intranet title without a package title of more than 2 characters.
    FakeHost plain{exe_};
    ConfigContext ctx = ctx_;
    ctx.tool_title = "NA";
    plain.on_intranet = true;
    Settings t;
    // A missing file still runs the title logic. It gives "[handle] old title [Intranet]", using
    // the FakeHost handle 0x1A2B.
    LoadConfig(t, exe_ / "missing.ini", ctx, plain);
    EXPECT_EQ(plain.title, "[0x1A2B] Tool [Intranet]");
}

TEST_F(SettingsLoader, TextsAreCutToTheirFieldsAndPathsTakenWhole) {
    const std::string long_path(300, 'p');
    // 29 ASCII bytes plus two two-byte "é" make 33 bytes. The cut falls after the first "é", at 31
    // bytes, rather than inside the second.
    load("[SETTING]\nChangeProductString=" + std::string(29, 'a') + "\xC3\xA9\xC3\xA9" +
         "\nPostRun=" + long_path + "\n");
    EXPECT_EQ(s_.ChangeProductString, std::string(29, 'a') + "\xC3\xA9");  // never inside a character
    EXPECT_EQ(s_.PostRun.string(), long_path);                             // a path is taken whole
}

TEST_F(SettingsLoader, ToggleFlipsAndWritesTheKey) {
    const fs::path file = exe_ / "ws" / "setting.ini";
    fs::create_directories(file.parent_path());
    // Each toggle returns the new value and writes it as "1" or "0" under [CONFIG] in the given
    // file.
    EXPECT_EQ(ToggleConfigOption(s_, "ClearAf_Data", file), true);
    EXPECT_EQ(zelm::ini::get_string(file, "CONFIG", "ClearAf_Data", ""), "1");
    EXPECT_EQ(ToggleConfigOption(s_, "ClearAf_Data", file), false);
    EXPECT_EQ(zelm::ini::get_string(file, "CONFIG", "ClearAf_Data", ""), "0");
    EXPECT_FALSE(s_.ClearAf_Data);
    // ClearAllCalibration_Data cannot be toggled here, so the result is nullopt.
    EXPECT_EQ(ToggleConfigOption(s_, "ClearAllCalibration_Data", file), std::nullopt);
}

}  // namespace
