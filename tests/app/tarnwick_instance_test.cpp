// Whole tarnwick processes and the single instance: a window run (Qt view,
// offscreen) holds the instance of its user; a second copy is refused and
// ends with 888 (exit status 255) unless MultiInstance allows it; a master's
// close command through the hidden window ends the window run with 888.
// Runs with different runtime folders (XDG_RUNTIME_DIR) do not see each other.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "instance/instance.h"
#include "instance/instance_record.h"
#include "process/process.h"
#include "services.h"

namespace {

namespace fs = std::filesystem;
using zelm::process::Child;
using zelm::process::WaitOutcome;

constexpr uint32_t kWaitMs = 30000;

class TarnwickInstance : public ::testing::Test {
protected:
    void SetUp() override {
        // Short: the window paths below it must fit a socket address.
        std::string pattern = (fs::temp_directory_path() / "tw_inst_XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        // A program folder of its own (its settings file) and a lock of its own.
        fs::copy_file(TARNWICK, Program());
        fs::create_directories(Runtime());
        fs::permissions(Runtime(), fs::perms::owner_all);
        ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        if (first_ && first_.poll() != WaitOutcome::Exited) {
            first_.send_signal(SIGKILL);
            first_.wait();
        }
        fs::remove_all(folder_);
    }

    fs::path Program() const { return folder_ / "tarnwick"; }
    fs::path Runtime() const { return folder_ / "run"; }

    // The exit status of a run that must end by itself.
    int RunToEnd(const std::vector<std::string>& args) {
        Child child = zelm::process::spawn(Program(), args);
        if (!child) return -1;
        if (child.wait({.timeout_ms = kWaitMs}) != WaitOutcome::Exited) {
            child.send_signal(SIGKILL);
            child.wait();
            return -2;
        }
        return child.status()->value();
    }

    // Starts the window run and waits until its hidden window is there.
    void StartWindowRun() {
        first_ = zelm::process::spawn(Program(), {});
        ASSERT_TRUE(first_);
        window_ = zelm::instance::handle_window_name(static_cast<uint32_t>(first_.pid()) & 0x00FFFFFF);
        for (int waited = 0; waited < static_cast<int>(kWaitMs); waited += 10) {
            if (zelm::instance::window_exists(window_)) return;
            ASSERT_NE(first_.poll(), WaitOutcome::Exited) << "the window run ended early";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "no hidden window";
    }

    fs::path folder_;
    Child first_;
    std::string window_;
};

TEST_F(TarnwickInstance, SecondCopyIsRefusedUnlessMultiInstanceAndCloseEndsTheFirstWith888) {
    ASSERT_NO_FATAL_FAILURE(StartWindowRun());

    // A command-line run would end with 6 (no such device); as a second
    // copy it ends first, with 888.
    EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}), 255);
    { std::ofstream(folder_ / "setting.ini") << "[SETTING]\r\nMultiInstance=1\r\n"; }
    EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}), 6);

    // Command 7 of a master tool.
    InstanceRecord close{};
    close.category = static_cast<uint32_t>(RecordCategory::Command);
    close.type = 7;
    zelm::instance::WindowMessage m;
    m.message = zelm::instance::WM_COPYDATA;
    m.copy_kind = kMasterCopyKind;
    m.copy_data = EncodeInstanceRecord(close);
    ASSERT_TRUE(zelm::instance::post_message(window_, m));
    ASSERT_EQ(first_.wait({.timeout_ms = kWaitMs}), WaitOutcome::Exited);
    EXPECT_EQ(first_.status()->value(), 255);  // 888 outside 0..255
}

// What updaters started by earlier runs left in the temp folder goes once a
// run holds the instance; other applications' files stay.
TEST_F(TarnwickInstance, AStartRemovesWhatEarlierUpdatersLeft) {
    const fs::path temp = folder_ / "tmp";
    const fs::path updater = temp / "tarnwick-upd-a1B2c3";
    fs::create_directories(updater);
    std::ofstream(updater / "upd.exe") << "old updater";
    const fs::path info = temp / (std::string(kApplicationGuid) + "-x9Y8z7.dat");
    const fs::path other = temp / "{00000000-0000-0000-0000-000000000000}-x9Y8z7.dat";
    std::ofstream(info) << "info";
    std::ofstream(other) << "other";

    const char* old = std::getenv("TMPDIR");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", temp.c_str(), 1);
    const int status = RunToEnd({"/find_device:1:2:3"});
    saved ? ::setenv("TMPDIR", saved->c_str(), 1) : ::unsetenv("TMPDIR");

    EXPECT_EQ(status, 6);
    EXPECT_FALSE(fs::exists(updater));
    EXPECT_FALSE(fs::exists(info));
    EXPECT_TRUE(fs::exists(other));
}

TEST_F(TarnwickInstance, RunsWithAnotherRuntimeFolderDoNotSeeTheWindowRun) {
    ASSERT_NO_FATAL_FAILURE(StartWindowRun());
    const fs::path other = folder_ / "other-run";
    fs::create_directories(other);
    fs::permissions(other, fs::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    // Not a second copy: the command-line run ends with its own result.
    EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}), 6);
    EXPECT_FALSE(zelm::instance::window_exists(window_));
    ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
    EXPECT_TRUE(zelm::instance::window_exists(window_));
    EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}), 255) << "the same folder still sees it";
}

}  // namespace
