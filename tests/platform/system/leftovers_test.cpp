// The sweep of entries that ended makers left in a shared folder: what no
// one holds goes, also an empty one once it is over a minute old; a held
// one, or an empty one that its maker may be about to lock, stays.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <optional>

#include "support/temp_folder.h"
#include "system/leftovers.h"

namespace fs = std::filesystem;

namespace {

using zelm::sys::LeftoverName;

// A builder's copy folder and an updater's info file.
constexpr LeftoverName kCopyFolder{"tarnwick-build-", 6, ""};
constexpr LeftoverName kInfoFile{"{F272429E-A7CE-4D19-B4B8-80D46DDEA05A}-", 6, ".dat"};

// Sets the access and modification times `age` into the past.
void age_by(const fs::path& p, std::chrono::seconds age) {
    timespec now{};
    ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &now), 0);
    now.tv_sec -= age.count();
    const timespec times[2] = {now, now};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(Leftovers, EmptyUnlockedEntriesGoOnlyOnceOverAMinuteOld) {
    using std::chrono::hours;
    using std::chrono::seconds;
    struct Case {
        const char* what;
        bool folder;  // else a file
        bool empty;
        bool held;
        seconds age;
        bool swept;
    };
    const Case cases[] = {
        {"empty folder an hour old", true, true, false, hours(1), true},
        {"empty folder a second old", true, true, false, seconds(1), false},
        {"empty held folder an hour old", true, true, true, hours(1), false},
        {"folder with a file a second old", true, false, false, seconds(1), true},
        {"empty file an hour old", false, true, false, hours(1), true},
        {"empty file a second old", false, true, false, seconds(1), false},
        {"empty held file an hour old", false, true, true, hours(1), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const zelm::test::TempFolder temp("zelm_leftovers");
        ASSERT_FALSE(temp.path().empty());
        const LeftoverName& name = c.folder ? kCopyFolder : kInfoFile;
        auto entry = c.folder ? zelm::sys::make_locked_folder(temp.path(), name)
                              : zelm::sys::make_locked_file(temp.path(), name);
        ASSERT_TRUE(entry);
        if (!c.empty) std::ofstream(entry->path / "part") << "x";
        age_by(entry->path, c.age);
        if (!c.held) entry->fd.reset();

        const size_t removed =
            c.folder ? zelm::sys::remove_leftover_folders(temp.path(), name, zelm::sys::held_by_no_one)
                     : zelm::sys::remove_leftover_files(temp.path(), name, zelm::sys::held_by_no_one);
        EXPECT_EQ(removed, c.swept ? 1u : 0u);
        EXPECT_EQ(fs::exists(entry->path), !c.swept);
    }
}

}  // namespace
