// What the services tests share: captured debug lines, a recording dialog
// side, a private temp folder and fresh application names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "services.h"
#include "support/scoped_runtime_dir.h"
#include "support/scoped_temp_dir.h"
#include "support/temp_folder.h"
#include "system/hook.h"
#include "system/system.h"

namespace zelm::test {

// A new GUID in registry form, so that parallel tests never share a lock or
// a window name.
inline std::string fresh_guid() { return "{" + zelm::sys::new_uuid() + "}"; }

struct ShownBox {
    std::string text, caption;
    MessageBoxIcon icon;
    bool owned_by_main;
};

class RecordingHost : public InstanceHost {
public:
    void ActivateMainWindow() override { ++activations; }
    void ShowMessageBox(std::string_view text, std::string_view caption, MessageBoxIcon icon,
                        bool owned_by_main) override {
        boxes.push_back({std::string(text), std::string(caption), icon, owned_by_main});
    }
    void QuitApplication(int code) override { quit_codes.push_back(code); }

    int activations = 0;
    std::vector<ShownBox> boxes;
    std::vector<int> quit_codes;
};

// Debug lines, process exits and opened links of one test; a temp folder and
// a runtime folder (windows and locks) of the test's own, set through hooks,
// never through the environment, which other threads may be reading (a
// process the test starts is given the runtime folder as an argument); the
// version texts from a fixed record.
class ServicesTest : public ::testing::Test {
private:
    // First: made before the hooks below point at them, removed after.
    TempFolder temp_folder_{"services_test"};
    TempFolder runtime_{"svc_run"};

protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.empty());
        ASSERT_FALSE(runtime().empty());
        SetVersionRecord("FileVersion=2.4.0.17\nProductVersion=2.4.0.17\nOriginalFilename=tarnwick\n");
    }
    void TearDown() override {
        SetFileVersionSource({});
        ResetServiceState(state_);
    }

    void SetVersionRecord(const std::string& text) {
        SetFileVersionSource({.read = [text] {
            return zelm::version::parse_version_record(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        }});
    }

    // The test's runtime folder (short: window paths must fit a socket
    // address); the private folder is "tarnwick" in it.
    const std::filesystem::path& runtime() const { return runtime_.path(); }

    std::vector<std::string> debug() {
        std::lock_guard lock(mutex_);
        return debug_;
    }
    bool logged(const std::string& line) {
        auto lines = debug();
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    ServiceState state_;
    RecordingHost host_;
    std::vector<int> exits_;
    std::vector<std::string> links_;
    const std::filesystem::path temp_ = temp_folder_.path();

private:
    std::mutex mutex_;
    std::vector<std::string> debug_;
    ScopedTempDir temp_dir_{temp_folder_.path()};
    ScopedRuntimeDir runtime_dir_{runtime_.path()};
    zelm::sys::ScopedHook<&zelm::sys::set_debug_sink> sink_{[this](std::string_view t) {
        std::lock_guard lock(mutex_);
        debug_.emplace_back(t);
    }};
    zelm::sys::ScopedHook<&SetProcessExit> exit_{[this](int code) { exits_.push_back(code); }};
    zelm::sys::ScopedHook<&SetLinkOpener> opener_{[this](const std::string& link) {
        links_.push_back(link);
        return true;
    }};
};

}  // namespace zelm::test
