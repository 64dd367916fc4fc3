// What the services tests share: captured debug lines, a recording dialog
// side, a private temp folder and fresh application names.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "services.h"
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

// Debug lines, process exits and opened links of one test; a private
// $TMPDIR and $XDG_RUNTIME_DIR (windows and locks of the test's own, also
// for the processes it starts); the version texts from a fixed record.
class ServicesTest : public ::testing::Test {
protected:
    void SetUp() override {
        temp_ = std::filesystem::temp_directory_path() / ("services-test-" + zelm::sys::new_uuid());
        std::filesystem::create_directories(temp_);
        const char* old = std::getenv("TMPDIR");
        old_tmpdir_ = old ? std::optional<std::string>(old) : std::nullopt;
        ::setenv("TMPDIR", temp_.c_str(), 1);
        ASSERT_FALSE(runtime().empty());
        const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
        old_runtime_ = old_runtime ? std::optional<std::string>(old_runtime) : std::nullopt;
        ::setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
        SetVersionRecord("FileVersion=2.4.0.17\nProductVersion=2.4.0.17\nOriginalFilename=tarnwick\n");
    }
    void TearDown() override {
        SetFileVersionSource({});
        if (old_tmpdir_)
            ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        ResetServiceState(state_);
        if (old_runtime_)
            ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        std::filesystem::remove_all(temp_);
    }

    void SetVersionRecord(const std::string& text) {
        SetFileVersionSource({.read = [text] {
            return zelm::version::parse_version_record(
                std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        }});
    }

    // The test's XDG_RUNTIME_DIR (short: window paths must fit a socket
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
    std::filesystem::path temp_;

private:
    std::mutex mutex_;
    std::vector<std::string> debug_;
    std::optional<std::string> old_tmpdir_;
    std::optional<std::string> old_runtime_;
    TempFolder runtime_{"svc_run"};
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
