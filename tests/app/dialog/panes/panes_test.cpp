// Progress arithmetic, FindFile and the progress message to a caller's
// window.
#include <gtest/gtest.h>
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
