// Files by names the tool did not make, in folders other accounts share: a
// file or link of another account there is neither used, followed nor
// truncated, and nothing waits on a FIFO.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/temp_folder.h"
#include "system/file_io.h"
#include "system/file_trust.h"

namespace fs = std::filesystem;
using zelm::sys::UniqueFd;

namespace {

// A uid other than root's; files and links given to it stand for another account's entries.
constexpr uid_t kOther = 65534;

void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}
// A link owned by `uid` (lchown).
void link_as(const fs::path& target, const fs::path& link, uid_t uid) {
    fs::create_symlink(target, link);
    // lchown changes the owner of the link itself and leaves the target's owner alone.
    ASSERT_EQ(::lchown(link.c_str(), uid, uid), 0);
}

class FileTrust : public ::testing::Test {
protected:
    void SetUp() override {
        // Giving files to another uid needs root, so the tests are skipped otherwise.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another account";
        ASSERT_FALSE(temp_.path().empty());
        shared_ = temp_.path() / "shared";
        own_ = temp_.path() / "own";
        // keep_ holds the file the links point at, outside the folders under test, so any write
        // through a link shows up there.
        keep_ = temp_.path() / "keep";
        for (const fs::path& d : {shared_, own_, keep_}) fs::create_directory(d);
        ::chmod(shared_.c_str(), 0777);  // writable by all, not sticky
        ::chmod(own_.c_str(), 0755);
        put(keep_ / "target", "kept");
    }
    zelm::test::TempFolder temp_{"zelm_file_trust"};
    fs::path shared_, own_, keep_;
};

TEST_F(FileTrust, WritingByNameRefusesAnotherAccountsEntriesOnlyInSharedFolders) {
    struct Case {
        const char* what;
        fs::path folder;
        // Which entry is planted at out.txt before the open: none, a file or link owned by kOther,
        // or a link owned by root.
        enum { kForeignFile, kForeignLink, kOwnLink, kNone } entry;
        bool opens;
        int error;
    };
    const Case cases[] = {
        {"another account's file, shared folder", shared_, Case::kForeignFile, false, EACCES},
        {"another account's link, shared folder", shared_, Case::kForeignLink, false, EACCES},
        {"own link, shared folder", shared_, Case::kOwnLink, true, 0},
        {"new file, shared folder", shared_, Case::kNone, true, 0},
        {"another account's file, own folder", own_, Case::kForeignFile, true, 0},
        {"another account's link, own folder", own_, Case::kForeignLink, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path name = c.folder / "out.txt";
        // Each case starts from an absent name and a fresh target, since an earlier case may have
        // written new through a link.
        fs::remove(name);
        put(keep_ / "target", "kept");
        if (c.entry == Case::kForeignFile) {
            put(name, "theirs");
            ASSERT_EQ(::chown(name.c_str(), kOther, kOther), 0);
        } else if (c.entry != Case::kNone) {
            link_as(keep_ / "target", name, c.entry == Case::kForeignLink ? kOther : 0);
        }
        UniqueFd fd = zelm::sys::open_for_writing(name);
        // errno is read straight after the open, before the assertions below can change it.
        const int error = errno;
        ASSERT_EQ(fd.valid(), c.opens);
        if (!c.opens) {
            EXPECT_EQ(error, c.error);
            // A refused open must leave both the link's target and the foreign file with their old
            // text, so nothing was truncated.
            EXPECT_EQ(text_of(keep_ / "target"), "kept");
            if (c.entry == Case::kForeignFile) {
                EXPECT_EQ(text_of(name), "theirs");
            }
            continue;
        }
        ASSERT_TRUE(zelm::sys::write_all(fd.get(), std::string_view("new")));
        fd.reset();
        EXPECT_EQ(text_of(name), "new");
        // Allowed links are followed rather than replaced: the link stays, and the write lands in
        // its target.
        if (c.entry == Case::kOwnLink || c.entry == Case::kForeignLink) {
            EXPECT_TRUE(fs::is_symlink(name));
            EXPECT_EQ(text_of(keep_ / "target"), "new");
        }
    }
}

TEST_F(FileTrust, AnotherAccountsLinkOnTheWayIsNotFollowed) {
    link_as(keep_, shared_ / "theirs", kOther);
    link_as(keep_, shared_ / "mine", 0);
    // own_/via is root's link but resolves through theirs, so any path through it crosses another
    // account's link.
    link_as(shared_ / "theirs", own_ / "via", 0);  // ours, leading through theirs
    for (const fs::path& refused : {shared_ / "theirs" / "target", own_ / "via" / "target"}) {
        SCOPED_TRACE(refused.string());
        errno = 0;
        EXPECT_FALSE(zelm::sys::open_for_writing(refused).valid());
        EXPECT_EQ(errno, EACCES);
        EXPECT_NE(zelm::sys::planted_reason(refused), "");
        // Opening the containing folder is refused too, not just the file.
        EXPECT_FALSE(zelm::sys::open_folder(refused.parent_path(), O_PATH, AT_FDCWD).valid());
    }
    EXPECT_EQ(text_of(keep_ / "target"), "kept");
    // Root's own link in the shared folder is not reported as planted and may be written through.
    EXPECT_EQ(zelm::sys::planted_reason(shared_ / "mine" / "target"), "");
    UniqueFd fd = zelm::sys::open_for_writing(shared_ / "mine" / "target");
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(zelm::sys::write_all(fd.get(), std::string_view("new")));
    EXPECT_EQ(text_of(keep_ / "target"), "new");
}

TEST_F(FileTrust, NothingWaitsOnAFifo) {
    const fs::path fifo = own_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    errno = 0;
    EXPECT_FALSE(zelm::sys::open_for_writing(fifo).valid());
    // Opening a FIFO for writing fails with ENXIO rather than waiting, and open_regular refuses it
    // with EINVAL.
    EXPECT_EQ(errno, ENXIO);
    EXPECT_FALSE(zelm::sys::open_regular(fifo).valid());
    EXPECT_EQ(errno, EINVAL);
    EXPECT_FALSE(zelm::sys::read_regular_file(fifo, 100).has_value());
    // A device is written as it is, never truncated.
    EXPECT_TRUE(zelm::sys::open_for_writing("/dev/null").valid());
}

TEST_F(FileTrust, ReadsOnlyWholeRegularFilesWithinTheLimit) {
    put(own_ / "f", "12345");
    EXPECT_EQ(zelm::sys::read_regular_file(own_ / "f", 5), (std::vector<uint8_t>{'1', '2', '3', '4', '5'}));
    // A file one byte over the limit is refused with EFBIG rather than read in part.
    EXPECT_FALSE(zelm::sys::read_regular_file(own_ / "f", 4).has_value());
    EXPECT_EQ(errno, EFBIG);
    EXPECT_FALSE(zelm::sys::read_regular_file(own_ / "missing", 4).has_value());
}

TEST_F(FileTrust, PlantedEntriesAreNamed) {
    put(shared_ / "theirs", "x");
    ASSERT_EQ(::chown((shared_ / "theirs").c_str(), kOther, kOther), 0);
    put(own_ / "theirs", "x");
    ASSERT_EQ(::chown((own_ / "theirs").c_str(), kOther, kOther), 0);
    put(shared_ / "mine", "x");
    link_as(shared_ / "theirs", own_ / "to_theirs", 0);
    link_as(keep_ / "target", shared_ / "their_link", kOther);
    link_as(keep_ / "target", shared_ / "my_link", 0);
    fs::create_directory(temp_.path() / "sticky");
    ::chmod((temp_.path() / "sticky").c_str(), 01777);
    put(temp_.path() / "sticky" / "theirs", "x");
    ASSERT_EQ(::chown((temp_.path() / "sticky" / "theirs").c_str(), kOther, kOther), 0);

    EXPECT_NE(zelm::sys::planted_reason(shared_ / "theirs"), "");
    EXPECT_NE(zelm::sys::planted_reason(shared_ / "their_link"), "");
    EXPECT_NE(zelm::sys::planted_reason(own_ / "to_theirs"), "");  // through a link of ours
    EXPECT_NE(zelm::sys::planted_reason(temp_.path() / "sticky" / "theirs"), "");
    // Another account's file in a folder that only root can write to is not reported as planted.
    EXPECT_EQ(zelm::sys::planted_reason(own_ / "theirs"), "");
    EXPECT_EQ(zelm::sys::planted_reason(shared_ / "mine"), "");
    EXPECT_EQ(zelm::sys::planted_reason(shared_ / "my_link"), "");
    EXPECT_EQ(zelm::sys::planted_reason(shared_ / "missing"), "");
}

TEST(AnonymousFile, IsReachedOnlyThroughItsDescriptor) {
    UniqueFd fd = zelm::sys::anonymous_file("zelm-test");
    ASSERT_TRUE(fd.valid());
    ASSERT_TRUE(zelm::sys::write_all(fd.get(), std::string_view("data")));
    EXPECT_EQ(text_of(zelm::sys::descriptor_path(fd.get())), "data");
    struct stat st {};
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    // A link count of zero means no folder names the file; descriptor_path still reaches its data
    // through the open descriptor.
    EXPECT_EQ(st.st_nlink, 0u);
}

}  // namespace
