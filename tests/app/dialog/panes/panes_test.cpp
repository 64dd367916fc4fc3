// Progress arithmetic, FindFile and the progress message to a caller's
// window.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "app/dialog/recording_window.h"
#include "panes/find_file.h"
#include "panes/progress_math.h"
#include "panes/progress_window.h"

using namespace tarnwick;

using namespace tarnwick;
namespace fs = std::filesystem;

namespace {

TEST(ProgressMath, LibraryProgress) {
    struct Case {
        int64_t done, total;
        uint32_t percent;
    };
    const Case cases[] = {
        {0, 0, 10},
        {0, 100, 10},
        {50, 100, 55},
        {100, 100, 100},
        {150, 100, 99},  // total becomes done + 1
        {1, 0, 55},      // 1 of 2
        {-5, 100, 10},   // a negative count is none
        {50, -1, 98},    // a negative total is less than done: 50 of 51
        {INT64_MAX, INT64_MAX, 100},
        {INT64_MAX - 1, INT64_MAX, 99},
        {INT64_MAX / 2, INT64_MAX, 54},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DfuProgressPercent(c.done, c.total), c.percent) << c.done << "/" << c.total;
    }
}

TEST(ProgressMath, CountProgressAgainstRunningMaximum) {
    struct Case {
        uint64_t maximum, count;
        uint32_t percent;
        uint64_t maximumAfter;
    };
    const Case cases[] = {
        {0, 0, 10, 1},
        {1048576, 0, 10, 1048576},
        {1048576, 524288, 55, 1048576},
        {1048576, 1048576, 100, 1048576},
        {1048576, 2000000, 99, 2000001},
        // Beyond what count * 90 holds in 32 bits.
        {100000000, 50000000, 55, 100000000},
        {0xFFFFFFFFull, 0xFFFFFFFFull, 100, 0xFFFFFFFFull},
        {0, 0xFFFFFFFFull, 99, 0x100000000ull},
    };
    for (const Case& c : cases) {
        uint64_t maximum = c.maximum;
        EXPECT_EQ(CountProgressPercent(c.count, maximum), c.percent) << c.count << " of " << c.maximum;
        EXPECT_EQ(maximum, c.maximumAfter) << c.count << " of " << c.maximum;
    }
    // A sector erase of 8 Mbit: every step stays within 10..100.
    uint64_t maximum = 1048576;
    for (uint64_t sector = 0; sector < 256; ++sector) {
        uint32_t p = CountProgressPercent(sector * 4096, maximum);
        EXPECT_GE(p, 10u);
        EXPECT_LE(p, 100u);
    }
}

class FindFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("findfile_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "prog" / "sub");
        fs::create_directories(root_ / "work");
        previous_ = fs::current_path();
        fs::current_path(root_);
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(root_);
    }
    void Touch(const fs::path& p) { std::ofstream(root_ / p) << "x"; }
    std::string Prog() const { return (root_ / "prog").string(); }

    fs::path root_, previous_;
};

TEST_F(FindFileTest, CandidateOrder) {
    // Without a folder: the name as it is, then the program folder.
    EXPECT_EQ(FindFile("", "", Prog()), "");
    EXPECT_EQ(FindFile("a.bin", "", Prog()), "a.bin");
    Touch("prog/a.bin");
    EXPECT_EQ(FindFile("a.bin", "", Prog()), Prog() + "/a.bin");
    Touch("proga.bin");  // program folder joined directly comes first
    EXPECT_EQ(FindFile("a.bin", "", Prog()), Prog() + "a.bin");
    Touch("a.bin");
    EXPECT_EQ(FindFile("a.bin", "", Prog()), "a.bin");

    // With a relative folder: folder + name, folder / name, ./folder/name
    // (the same file), then the program folder's sub-folder.
    Touch("prog/sub/r.txt");
    EXPECT_EQ(FindFile("r.txt", "sub", Prog()), Prog() + "/sub/r.txt");
    Touch("work/r.txt");
    EXPECT_EQ(FindFile("r.txt", "work", Prog()), "work/r.txt");
    Touch("workr.txt");
    EXPECT_EQ(FindFile("r.txt", "work", Prog()), "workr.txt");
}

TEST_F(FindFileTest, AbsoluteFolderNeverTriesTheProgramFolder) {
    Touch("prog/sub/r.txt");
    std::string absolute = (root_ / "sub").string();
    EXPECT_EQ(FindFile("r.txt", absolute, Prog()), "r.txt");
    EXPECT_EQ(FindFile("r.txt", Prog(), Prog()), "r.txt");  // the program folder itself
    EXPECT_EQ(FindFile("sub/r.txt", Prog(), Prog()), Prog() + "/sub/r.txt");
}

// A file or link of another account (neither this user nor root) in a
// folder that others may write is passed over; elsewhere, or of this user or
// root, it is found as before.
class FindFilePlantedTest : public FindFileTest {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another account";
        FindFileTest::SetUp();
        fs::create_directories(root_ / "shared");
        fs::create_directories(root_ / "own");
        fs::create_directories(root_ / "keep");
        ASSERT_EQ(::chmod((root_ / "shared").c_str(), 01777), 0);
        Touch("prog/a.bin");
        Touch("keep/a.bin");
    }
    // An entry at `p` owned by `uid`: a file, or a link to `target`.
    void Plant(const fs::path& p, uid_t uid, const fs::path& target = {}) {
        fs::remove(root_ / p);
        if (target.empty()) {
            Touch(p);
        } else {
            fs::create_symlink(root_ / target, root_ / p);
        }
        ASSERT_EQ(::lchown((root_ / p).c_str(), uid, uid), 0);
    }
    // FindFile run from `folder` as the account `uid` (in a child process).
    std::string FindAs(uid_t uid, const std::string& name, const std::string& folder) {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0) return "pipe failed";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(pipe_fds[0]);
            if (::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0 ||
                ::chdir(folder.c_str()) != 0)
                ::_exit(2);
            const std::string found = FindFile(name, "", Prog());
            const bool written = ::write(pipe_fds[1], found.data(), found.size()) == ssize_t(found.size());
            ::_exit(written ? 0 : 3);
        }
        ::close(pipe_fds[1]);
        std::string found;
        char buf[512];
        for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) found.append(buf, size_t(n));
        ::close(pipe_fds[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? found : "child failed";
    }
};

TEST_F(FindFilePlantedTest, AnotherAccountsEntryInASharedFolderIsPassedOver) {
    constexpr uid_t kOther = 65534;
    struct Row {
        const char* what;
        const char* cwd;
        uid_t owner;
        const char* link_to;  // empty: a file
        bool passed_over;
    };
    const Row rows[] = {
        {"another account's file, shared folder", "shared", kOther, "", true},
        {"another account's link to a root file, shared folder", "shared", kOther, "keep/a.bin", true},
        {"root's link to another account's file there", "shared", 0, "shared/b.bin", true},
        {"root's file, shared folder", "shared", 0, "", false},
        {"root's link to a root file, shared folder", "shared", 0, "keep/a.bin", false},
        {"another account's file, folder others may not write", "own", kOther, "", false},
    };
    Plant("shared/b.bin", kOther);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path entry = fs::path(row.cwd) / "a.bin";
        Plant(entry, row.owner, row.link_to);
        fs::current_path(root_ / row.cwd);
        EXPECT_EQ(FindFile("a.bin", "", Prog()), row.passed_over ? Prog() + "/a.bin" : "a.bin");
        fs::remove(root_ / entry);
    }

    // The same with a folder: the working folder's copy of the folder is
    // passed over for the program folder's.
    fs::current_path(root_ / "shared");
    fs::create_directories(root_ / "shared" / "work");
    fs::create_directories(root_ / "prog" / "work");
    ASSERT_EQ(::chmod((root_ / "shared" / "work").c_str(), 0777), 0);
    Plant("shared/work/r.txt", kOther);
    Touch("prog/work/r.txt");
    EXPECT_EQ(FindFile("r.txt", "work", Prog()), Prog() + "/work/r.txt");

    // Run as that account, its own file and root's are found; a third
    // account's is not.
    Plant("shared/a.bin", kOther);
    EXPECT_EQ(FindAs(kOther, "a.bin", (root_ / "shared").string()), "a.bin");
    Plant("shared/a.bin", 0);
    EXPECT_EQ(FindAs(kOther, "a.bin", (root_ / "shared").string()), "a.bin");
    Plant("shared/a.bin", kOther - 1);
    EXPECT_EQ(FindAs(kOther, "a.bin", (root_ / "shared").string()), Prog() + "/a.bin");
}

TEST_F(FindFilePlantedTest, APassedOverNameLeadsToNoFile) {
    constexpr uid_t kOther = 65534;
    fs::remove(root_ / "prog" / "a.bin");
    Plant("shared/a.bin", kOther);
    fs::current_path(root_ / "shared");
    // Nothing else found: a candidate that names nothing, not the name.
    EXPECT_EQ(FindFile("a.bin", "", Prog()), Prog() + "/a.bin");
    // Every candidate planted (the program folder shared, and its parent).
    ASSERT_EQ(::chmod(root_.c_str(), 01777), 0);
    const std::string shared = (root_ / "shared").string();
    Plant("shareda.bin", kOther);
    EXPECT_EQ(FindFile("a.bin", "", shared), "a.bin/");
    EXPECT_FALSE(fs::exists("a.bin/"));
}

TEST(ProgressWindow, PostsToTheNamedWindowOnly) {
    const uint32_t window = 0x7e000000u | (uint32_t(::getpid()) & 0xFFFFFF);
    RecordingWindow receiver(window);
    ASSERT_TRUE(receiver.Bound());
    EXPECT_EQ(zelm::instance::handle_window_name(0x1a2b), "wnd-1A2B");

    ProgressWindowPoster poster(window);
    EXPECT_TRUE(poster.Post(MSG_PROGRESS, 0, 55));
    EXPECT_EQ(receiver.Next(), (std::array<uint32_t, 3>{0x6600, 0, 55}));

    ProgressWindowPoster none(0);
    EXPECT_FALSE(none.Post(MSG_PROGRESS, 0, 10));
    ProgressWindowPoster elsewhere(window + 1);  // nobody listens there
    EXPECT_FALSE(elsewhere.Post(MSG_PROGRESS, 0, 10));
    EXPECT_EQ(receiver.Next()[0], 0u);
}

}  // namespace
