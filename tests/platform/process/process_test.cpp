#include "process/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdlib>

#include "support/stand_in.h"
#include "system/system.h"

using namespace zelm::process;
namespace fs = std::filesystem;

namespace {

class ProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The uuid keeps separate runs and tests from sharing a folder.
        dir_ = fs::temp_directory_path() / ("process-test-" + zelm::sys::new_uuid());
        fs::create_directories(dir_);
        record_ = dir_ / "record";
        ::setenv(zelm::test::kStandInRecordVar, record_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv(zelm::test::kStandInRecordVar);
        fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path record_;
};

}  // namespace

TEST_F(ProcessTest, ExitStatusComesBack) {
    // 200 checks that a code above 127 comes back unchanged.
    for (int code : {0, 3, 200}) {
        Child child = spawn(ZELM_STAND_IN, {"exit", std::to_string(code)});
        ASSERT_TRUE(child);
        ASSERT_EQ(child.wait(), WaitOutcome::Exited);
        EXPECT_TRUE(child.status()->exited);
        EXPECT_EQ(child.status()->code, code);
        EXPECT_EQ(child.wait(), WaitOutcome::Exited) << "a second wait reports the same end";
    }
}

TEST_F(ProcessTest, ArgumentsArriveVerbatimWithoutAShell) {
    // A shell would rewrite or split each of these: spaces, separators, substitutions, quotes, a
    // glob, and an empty string it would drop. The last check confirms that no file x appeared, so
    // the substitution never ran.
    const std::vector<std::string> args = {"plain", "with space", "semi;colon", "$(touch x)",
                                           "`id`",  "",           "quote\"s'",  "*"};
    Child child = spawn(ZELM_STAND_IN, args, {.working_dir = dir_, .inherit_fds = {}});
    ASSERT_TRUE(child);
    ASSERT_EQ(child.wait(), WaitOutcome::Exited);
    EXPECT_EQ(child.status()->code, 0);
    auto rec = zelm::test::read_stand_in_record(record_);
    ASSERT_TRUE(rec);
    // Both sides are compared in canonical form, because the child reports its working folder
    // resolved.
    EXPECT_EQ(fs::path(rec->cwd), fs::canonical(dir_));
    // argv[0] is the program path as passed, followed by the arguments unchanged.
    std::vector<std::string> expected = {ZELM_STAND_IN};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(rec->argv, expected);
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

TEST_F(ProcessTest, StartFailuresGiveNoChild) {
    struct Case {
        fs::path program;
        SpawnOptions options;
        int error;
    };
    // A missing file, a folder (exec refuses it with EACCES), a working folder that does not
    // exist, and an empty path; error is filled in from the failed start.
    const Case cases[] = {
        {dir_ / "missing", {}, ENOENT},
        {dir_, {}, EACCES},  // a folder
        {ZELM_STAND_IN, {.working_dir = dir_ / "no-such-folder", .inherit_fds = {}}, ENOENT},
        {"", {}, ENOENT},
    };
    for (const auto& c : cases) {
        int error = 0;
        Child child = spawn(c.program, {}, c.options, &error);
        EXPECT_FALSE(child) << c.program;
        EXPECT_EQ(error, c.error) << c.program;
        // A Child that never started still answers wait, with Failed.
        EXPECT_EQ(child.wait(), WaitOutcome::Failed);
    }
}

// A descriptor named for the child is open in it under its own number; every
// other one stays closed there, and the caller's stays close-on-exec.
TEST_F(ProcessTest, OnlyTheNamedDescriptorsReachTheChild) {
    // Both descriptors are close-on-exec, so only the inherit list can carry kept into the child;
    // other is the control.
    const int kept = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int other = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(kept, 0);
    ASSERT_GE(other, 0);
    Child child = spawn(ZELM_STAND_IN, {"hang"}, {.working_dir = {}, .inherit_fds = {kept}});
    ASSERT_TRUE(child);
    // What the child's descriptor of that number is open on (the child may
    // have opened files of its own by now).
    auto target = [&child](int fd) {
        std::error_code ec;
        // With an error code, read_symlink returns an empty path when the child has no such
        // descriptor, so the inequality check holds for a closed one.
        return fs::read_symlink(fs::path("/proc") / std::to_string(child.pid()) / "fd" / std::to_string(fd),
                                ec);
    };
    EXPECT_EQ(target(kept), fs::canonical(dir_));
    EXPECT_NE(target(other), fs::canonical(dir_));
    // spawn must not clear the caller's close-on-exec flag on a descriptor it passes on.
    EXPECT_NE(::fcntl(kept, F_GETFD) & FD_CLOEXEC, 0);
    ASSERT_TRUE(child.send_signal(SIGKILL));
    // An end by signal still reports Exited; how the child ended is in status().
    EXPECT_EQ(child.wait(), WaitOutcome::Exited);
    ::close(kept);
    ::close(other);
}

TEST_F(ProcessTest, TimeLimitPassesOnTheInjectedClock) {
    auto clock = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scope(clock);
    Child child = spawn(ZELM_STAND_IN, {"hang"});
    ASSERT_TRUE(child);
    // ManualClock counts the sleep asked of it, so the difference shows that wait spent exactly
    // the 60,000 ms limit.
    const uint64_t before = clock->slept_ms();
    EXPECT_EQ(child.wait({.timeout_ms = 60'000}), WaitOutcome::TimedOut);
    EXPECT_EQ(clock->slept_ms() - before, 60'000u);
    // A timed-out child is still running and unreaped, so it has no status.
    EXPECT_FALSE(child.status());

    ASSERT_TRUE(child.send_signal(SIGKILL));
    EXPECT_EQ(child.wait(), WaitOutcome::Exited);
    EXPECT_FALSE(child.status()->exited);
    EXPECT_EQ(child.status()->signal, SIGKILL);
    // 128 + 9 = 137, the shell-style value for a SIGKILL death.
    EXPECT_EQ(child.status()->value(), 128 + SIGKILL);
    EXPECT_FALSE(child.send_signal(SIGKILL)) << "a reaped child is not signalled";
}

TEST_F(ProcessTest, StopFlagEndsTheWait) {
    std::atomic<bool> stop{false};
    int steps = 0;
    // The callback runs once per sleep of the clock, and the fifth one sets the flag, so wait must
    // check the flag between sleeps and stop after exactly five.
    auto clock = std::make_shared<zelm::sys::ManualClock>([&](uint32_t) {
        if (++steps == 5) stop = true;
    });
    zelm::sys::ScopedClock scope(clock);
    Child child = spawn(ZELM_STAND_IN, {"hang"});
    ASSERT_TRUE(child);
    EXPECT_EQ(child.wait({.timeout_ms = std::nullopt, .stop = &stop}), WaitOutcome::Stopped);
    EXPECT_EQ(steps, 5);
    stop = false;
    steps = 0;
    // With the flag and the counter reset, the callback sets stop again on its fifth sleep, and
    // wait returns Stopped instead of waiting out this large limit.
    EXPECT_EQ(child.wait({.timeout_ms = 1'000'000, .stop = &stop}), WaitOutcome::Stopped);
    child.send_signal(SIGKILL);
    EXPECT_EQ(child.wait(), WaitOutcome::Exited);
}

TEST_F(ProcessTest, DroppedRunningChildIsReapedOnceItEnds) {
    pid_t pid = 0;
    {
        Child child = spawn(ZELM_STAND_IN, {"hang"});
        ASSERT_TRUE(child);
        pid = child.pid();
    }
    EXPECT_EQ(::kill(pid, 0), 0) << "dropping a Child does not end its process";
    // This call comes while the child is still running; these checks read its result as the number
    // of released children left unreaped, this one included.
    EXPECT_GE(reap_released(), 1u);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the zombie, so the next reap_released has something to
    // collect.
    ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // ended, not reaped
    EXPECT_EQ(reap_released(), 0u);
    int raw = 0;
    // ECHILD shows that reap_released has already collected it.
    EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

TEST_F(ProcessTest, MovedChildKeepsItsProcess) {
    Child a = spawn(ZELM_STAND_IN, {"exit", "7"});
    const pid_t pid = a.pid();
    Child b = std::move(a);
    EXPECT_FALSE(a);  // NOLINT(bugprone-use-after-move): moved-from is empty
    EXPECT_EQ(b.pid(), pid);
    ASSERT_EQ(b.wait(), WaitOutcome::Exited);
    EXPECT_EQ(b.status()->code, 7);
}

TEST_F(ProcessTest, SpawnSelfRunsThisProgram) {
    EXPECT_EQ(fs::canonical(self_path()), fs::canonical("/proc/self/exe"));
    // A filter that matches no test makes this binary start and exit 0 without running any test.
    Child child = spawn_self({"--gtest_filter=NoSuchTest.None"});
    ASSERT_TRUE(child);
    ASSERT_EQ(child.wait(), WaitOutcome::Exited);
    EXPECT_EQ(child.status()->code, 0);
}
