// Whole tarnwick processes and the single instance: a window run (Qt view,
// offscreen) holds the instance of its user; a second copy is refused and
// ends with 888 (exit status 255) unless MultiInstance allows it; a master's
// close command through the hidden window ends the window run with 888.
// Runs with different runtime folders (XDG_RUNTIME_DIR) do not see each other.
// However a run ends, its window paths go; the class window stays with the
// copy that holds the instance; without any private folder a run says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "instance/instance.h"
#include "instance/instance_record.h"
#include "process/process.h"
#include "services.h"
#include "support/scoped_env.h"
#include "system/unique_fd.h"
#include "tarnwick_process_test.h"

namespace {

namespace fs = std::filesystem;
using zelm::process::Child;
using zelm::process::WaitOutcome;
using zelm::test::ScopedEnv;

// The sockets of a folder, by name.
std::vector<std::string> SocketsIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.symlink_status().type() == fs::file_type::socket) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Whether process `pid` holds a socket bound at the name `name` (its inode
// in /proc/net/unix is among the process's open descriptors). A socket is
// bound through its folder's descriptor, so only the name is its own.
bool HoldsSocket(pid_t pid, const std::string& name) {
    std::ifstream table("/proc/net/unix");
    std::vector<std::string> inodes;
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
        // Num RefCount Protocol Flags Type St Inode Path
        std::istringstream fields(line);
        std::string field[8];
        for (auto& f : field) fields >> f;
        if (field[7].ends_with("/" + name)) inodes.push_back("socket:[" + field[6] + "]");
    }
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        if (std::find(inodes.begin(), inodes.end(), target) != inodes.end()) return true;
    }
    return false;
}

// The window names of a run of this process id: its hidden window and its
// dialog's window.
std::vector<std::string> WindowsOf(pid_t pid) {
    const auto low = static_cast<uint32_t>(pid) & 0x00FFFFFF;
    return {zelm::instance::handle_window_name(low), zelm::instance::handle_window_name(low | 0x80000000)};
}

class TarnwickInstance : public tarnwick_test::TarnwickProcessTest {
protected:
    void SetUp() override {
        MakeFolder("tw_inst");
        ::setenv("XDG_RUNTIME_DIR", Runtime().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    void TearDown() override {
        if (first_ && first_.poll() != WaitOutcome::Exited) {
            first_.send_signal(SIGKILL);
            first_.wait();
        }
        RemoveFolder();
    }

    using TarnwickProcessTest::RunToEnd;

    // A run that must end by itself, with its debug output (standard error).
    int RunToEnd(const std::vector<std::string>& args, std::string& errors) {
        const fs::path file = folder_ / "stderr.txt";
        zelm::sys::UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        zelm::sys::UniqueFd saved(::fcntl(2, F_DUPFD_CLOEXEC, 3));
        if (!out || !saved || ::dup2(out.get(), 2) < 0) return -3;
        const int status = RunToEnd(args);
        ::dup2(saved.get(), 2);
        std::ifstream in(file);
        errors.assign(std::istreambuf_iterator<char>(in), {});
        return status;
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

    // The window run ends (it must within the wait) with this exit status.
    void ExpectFirstEnds(int status) {
        ASSERT_EQ(first_.wait({.timeout_ms = kWaitMs}), WaitOutcome::Exited);
        EXPECT_EQ(first_.status()->value(), status);
    }

    fs::path PrivateFolder() const { return Runtime() / "tarnwick"; }

    // Waits until a running copy holds the class window.
    void WaitForClassWindow(Child& run) {
        for (int waited = 0; waited < static_cast<int>(kWaitMs); waited += 10) {
            if (HoldsSocket(run.pid(), kApplicationGuid)) return;
            ASSERT_NE(run.poll(), WaitOutcome::Exited) << "the run ended early";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "no class window";
    }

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

// Every way a window run or a refused copy ends takes its window paths
// along: left behind they would stay across reboots in a home folder.
TEST_F(TarnwickInstance, EndedRunsLeaveOnlyTheLiveWindows) {
    ASSERT_NO_FATAL_FAILURE(StartWindowRun());
    std::vector<std::string> live = WindowsOf(first_.pid());
    live.push_back(kApplicationGuid);
    std::sort(live.begin(), live.end());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}), 255) << "refused, 888";
    EXPECT_EQ(SocketsIn(PrivateFolder()), live);

    zelm::instance::WindowMessage close;
    close.message = zelm::instance::WM_CLOSE;
    ASSERT_TRUE(zelm::instance::post_message(window_, close));
    ASSERT_NO_FATAL_FAILURE(ExpectFirstEnds(255));
    EXPECT_TRUE(SocketsIn(PrivateFolder()).empty()) << "after WM_CLOSE";

    ASSERT_NO_FATAL_FAILURE(StartWindowRun());
    ASSERT_TRUE(first_.send_signal(SIGTERM));
    ASSERT_NO_FATAL_FAILURE(ExpectFirstEnds(128 + SIGTERM));
    EXPECT_TRUE(SocketsIn(PrivateFolder()).empty()) << "after SIGTERM";
}

// Two window runs started at once: the one that stays holds the class
// window (never the copy that is refused and ends), and a third copy
// activates it there.
TEST_F(TarnwickInstance, RacingStartsLeaveTheClassWindowWithTheSurvivor) {
    using namespace zelm::instance;
    for (int race = 0; race < 50; ++race) {
        Child runs[2] = {zelm::process::spawn(Program(), {}), zelm::process::spawn(Program(), {})};
        ASSERT_TRUE(runs[0] && runs[1]);
        int ended = -1;
        for (int waited = 0; ended < 0 && waited < static_cast<int>(kWaitMs); waited += 2) {
            for (int i = 0; i < 2 && ended < 0; ++i)
                if (runs[i].poll() == WaitOutcome::Exited) ended = i;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_GE(ended, 0) << "race " << race << ": neither copy was refused";
        EXPECT_EQ(runs[ended].status()->value(), 255) << "race " << race;
        first_ = std::move(runs[1 - ended]);
        ASSERT_NE(first_.poll(), WaitOutcome::Exited) << "race " << race;

        // The survivor binds the class name while it starts.
        bool held = false;
        for (int waited = 0; !held && waited < 5000; waited += 2) {
            held = HoldsSocket(first_.pid(), kApplicationGuid);
            if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(held) << "race " << race << ": the survivor has no class window";
        std::string errors;
        EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}, errors), 255) << "race " << race;
        EXPECT_NE(errors.find("There is already an instance of this application running. (MUTEX)"
                              "the instance already exist.\n"),
                  std::string::npos)
            << "race " << race << ": " << errors;

        // Ended at once (a WM_CLOSE waits until its start has ended).
        ASSERT_TRUE(first_.send_signal(SIGTERM));
        ASSERT_NO_FATAL_FAILURE(ExpectFirstEnds(128 + SIGTERM));
        EXPECT_TRUE(SocketsIn(PrivateFolder()).empty()) << "race " << race;
    }
}

// An account without XDG_RUNTIME_DIR and without a usable home folder runs
// its jobs with the private folder in the temp folder; when even that one
// is taken (root gives it to another user), a run says why and which
// variables to set, and is not taken for a second copy.
TEST_F(TarnwickInstance, WithoutRuntimeAndHomeFolderTheTempFolderServes) {
    const fs::path temp = folder_ / "tmp";
    fs::create_directories(temp);
    fs::permissions(temp, fs::perms::owner_all);
    const ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    const ScopedEnv no_home("HOME", "/nonexistent");
    const ScopedEnv tmpdir("TMPDIR", temp.string());
    const fs::path folder = temp / ("tarnwick-" + std::to_string(::getuid()));

    std::string errors;
    EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}, errors), 6) << errors;
    EXPECT_EQ(fs::symlink_status(folder).type(), fs::file_type::directory);
    EXPECT_EQ(fs::symlink_status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_TRUE(fs::exists(folder / (std::string(kApplicationGuid) + ".lock")));

    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    struct Case {
        fs::path owned;  // given to another user
        fs::perms mode;  // of the temp folder
        std::string refused;
    };
    const Case cases[] = {
        {folder, fs::perms::owner_all, folder.string() + " belongs to user 65534"},
        // A shared temp folder of another user: its owner may rename ours.
        {temp, fs::perms::all | fs::perms::sticky_bit,
         temp.string() + " belongs to user 65534, not to root or 0"},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(::chown(folder.c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(temp.c_str(), 0, 0), 0);
        ASSERT_EQ(::chown(c.owned.c_str(), 65534, 65534), 0);
        fs::permissions(temp, c.mode);
        EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}, errors), 70) << errors;
        EXPECT_NE(errors.find(c.refused), std::string::npos) << errors;
        EXPECT_NE(errors.find("set XDG_RUNTIME_DIR, HOME or TMPDIR to a folder that belongs to this user"),
                  std::string::npos)
            << errors;
        EXPECT_EQ(errors.find("There is already an instance"), std::string::npos) << errors;
    }
}

// The private folder emptied under a running copy (a temp cleaner, the
// user): a second copy takes the lock and the class name there. The first
// copy's end leaves the second's windows, and a third copy finds the second
// and is refused.
TEST_F(TarnwickInstance, AnEmptiedFolderLeavesTheNextCopysWindowsWhenTheFirstEnds) {
    ASSERT_NO_FATAL_FAILURE(StartWindowRun());
    ASSERT_NO_FATAL_FAILURE(WaitForClassWindow(first_));
    for (const auto& entry : fs::directory_iterator(PrivateFolder())) fs::remove(entry.path());

    Child second = zelm::process::spawn(Program(), {});
    ASSERT_TRUE(second);
    ASSERT_NO_FATAL_FAILURE(WaitForClassWindow(second));
    std::vector<std::string> live = WindowsOf(second.pid());
    live.push_back(kApplicationGuid);
    std::sort(live.begin(), live.end());
    ASSERT_EQ(SocketsIn(PrivateFolder()), live);

    ASSERT_TRUE(first_.send_signal(SIGTERM));
    ASSERT_NO_FATAL_FAILURE(ExpectFirstEnds(128 + SIGTERM));
    first_ = std::move(second);  // ended by TearDown
    EXPECT_EQ(SocketsIn(PrivateFolder()), live);

    std::string errors;
    EXPECT_EQ(RunToEnd({"/find_device:1:2:3"}, errors), 255);
    EXPECT_NE(errors.find("There is already an instance of this application running. (MUTEX)"
                          "the instance already exist.\n"),
              std::string::npos)
        << errors;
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
