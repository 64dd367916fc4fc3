// Whole tarnwick processes and what updaters and builders leave in the temp
// folder: only a run that holds the single instance clears it, and only what
// no live copy or updater holds locked. A further copy (MultiInstance=1)
// beside the holder touches nothing. And the debug log that a run keeps in
// the temp folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "debug_logger.h"
#include "instance/instance.h"
#include "process/process.h"
#include "services.h"
#include "support/scoped_env.h"
#include "system/leftovers.h"
#include "tarnwick_process_test.h"

namespace {

namespace fs = std::filesystem;
using zelm::test::ScopedEnv;

class TarnwickSweep : public tarnwick_test::TarnwickProcessTest {
protected:
    void SetUp() override {
        MakeFolder("tw_sweep");
        fs::create_directories(Temp());
        runtime_.emplace("XDG_RUNTIME_DIR", Runtime().string());
        temp_.emplace("TMPDIR", Temp().string());
    }
    void TearDown() override {
        temp_.reset();
        runtime_.reset();
        RemoveFolder();
    }

    fs::path Temp() const { return folder_ / "tmp"; }

    // The exit status of a command-line run that finds no camera.
    int RunFindDevice() { return RunToEnd({"/find_device:1:2:3"}); }

    // A folder or file made and held locked as a copy in the middle of
    // "Check update" or of building holds it, with content.
    zelm::sys::LockedEntry HeldFolder(std::string_view prefix, const std::string& file) {
        auto entry = zelm::sys::make_locked_folder(Temp(), {prefix, 6, ""});
        EXPECT_TRUE(entry);
        if (!entry) return {};
        std::ofstream(entry->path / file) << "live";
        return std::move(*entry);
    }
    zelm::sys::LockedEntry HeldInfoFile() {
        const std::string prefix = std::string(kApplicationGuid) + "-";
        auto entry = zelm::sys::make_locked_file(Temp(), {prefix, 6, ".dat"});
        EXPECT_TRUE(entry);
        if (!entry) return {};
        std::ofstream(entry->path) << "live info";
        return std::move(*entry);
    }

    std::optional<ScopedEnv> runtime_;
    std::optional<ScopedEnv> temp_;
};

TEST_F(TarnwickSweep, OnlyTheInstanceHolderClearsAndOnlyWhatNoCopyHolds) {
    // What ended updaters and builders left.
    const fs::path ended_updater = Temp() / "tarnwick-upd-a1B2c3";
    const fs::path ended_info = Temp() / (std::string(kApplicationGuid) + "-x9Y8z7.dat");
    const fs::path ended_build = Temp() / "tarnwick-build-q1W2e3";
    fs::create_directories(ended_updater);
    fs::create_directories(ended_build);
    std::ofstream(ended_updater / "upd.exe") << "old updater";
    std::ofstream(ended_info) << "old info";
    std::ofstream(ended_build / "old.tmp") << "old copy";
    // What live copies hold.
    auto live_updater = HeldFolder("tarnwick-upd-", "upd.exe");
    auto live_info = HeldInfoFile();
    auto live_build = HeldFolder("tarnwick-build-", "live.tmp");
    ASSERT_FALSE(live_updater.path.empty());
    ASSERT_FALSE(live_info.path.empty());
    ASSERT_FALSE(live_build.path.empty());
    // Each entry with what is in it.
    const std::vector<fs::path> ended = {ended_updater / "upd.exe", ended_info, ended_build / "old.tmp"};
    const std::vector<fs::path> live = {live_updater.path / "upd.exe", live_info.path,
                                        live_build.path / "live.tmp"};
    auto entry = [this](const fs::path& p) { return p.parent_path() == Temp() ? p : p.parent_path(); };

    {
        // Beside a copy that holds the single instance, a further copy runs.
        zelm::instance::LockState state{};
        auto holder = zelm::instance::InstanceLock::acquire(kApplicationGuid, state);
        ASSERT_EQ(state, zelm::instance::LockState::Acquired);
        std::ofstream(folder_ / "setting.ini") << "[SETTING]\r\nMultiInstance=1\r\n";
        EXPECT_EQ(RunFindDevice(), 6);
        for (const auto& p : ended) EXPECT_TRUE(fs::exists(p)) << p;
        for (const auto& p : live) EXPECT_TRUE(fs::exists(p)) << p;
    }

    // The run that holds the single instance: what ended goes, what lives stays.
    fs::remove(folder_ / "setting.ini");
    EXPECT_EQ(RunFindDevice(), 6);
    for (const auto& p : ended) EXPECT_FALSE(fs::exists(entry(p))) << p;
    for (const auto& p : live) EXPECT_TRUE(fs::exists(p)) << p;

    // Once those copies are done, the next holder takes theirs too.
    live_updater.fd.reset();
    live_info.fd.reset();
    live_build.fd.reset();
    EXPECT_EQ(RunFindDevice(), 6);
    for (const auto& p : live) EXPECT_FALSE(fs::exists(entry(p))) << p;
}

// A copy killed between making its updater folder and locking it leaves an
// empty folder that no one will lock: the holder sweeps it once it is over a
// minute old, not while its maker may still be about to lock it.
TEST_F(TarnwickSweep, EmptyUnlockedFoldersGoOnceOverAMinuteOld) {
    auto empty_folder = [this](std::chrono::seconds age) {
        std::string path = (Temp() / "tarnwick-upd-XXXXXX").string();
        EXPECT_NE(::mkdtemp(path.data()), nullptr);
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        now.tv_sec -= age.count();
        const timespec times[2] = {now, now};
        EXPECT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        return fs::path(path);
    };
    const fs::path old = empty_folder(std::chrono::hours(1));
    const fs::path young = empty_folder(std::chrono::seconds(1));
    EXPECT_EQ(RunFindDevice(), 6);
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::is_directory(young));
}

// Another user's FIFO at the debug log's name in the temp folder does not
// hold a run that logs there.
TEST_F(TarnwickSweep, AFifoAtTheLogNameInTheTempFolderHoldsNoRun) {
    std::ofstream(folder_ / "setting.ini") << "[SETTING]\r\nLogToTemp=1\r\n";
    const fs::path log = Temp() / kGuidLogName;
    ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
    EXPECT_EQ(RunFindDevice(), 6);
    EXPECT_TRUE(fs::exists(log));
}

}  // namespace
