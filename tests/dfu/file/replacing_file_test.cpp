// A file written aside takes its name only when committed, in both ways of
// writing it aside: what stood at the name before stays until then, a file
// never committed leaves nothing, and the committed file's mode follows the
// umask or the file it replaces. Links are followed to the file they name
// and stay; what a plain open writes as it is (a device, a FIFO, the
// kernel's links) is written so; another account's link or file in a folder
// that other accounts may change is left alone.
#include "file/replacing_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "system/file_io.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    return names;
}

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? st.st_mode : 0;
}

class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};

// At the name before: nothing, a file, a link to a file elsewhere, a
// relative link to a file elsewhere that does not exist yet.
enum class Earlier { None, File, Link, DanglingLink };

struct Staging {
    const char* name;
    bool unnamed;
};
const Staging kStagings[] = {{"unnamed file", true}, {"temporary name", false}};

class ReplacingFileTest : public ::testing::Test {
protected:
    zelm::test::TempFolder folder_{"replacing-file"};
    zelm::test::TempFolder elsewhere_{"replacing-file-elsewhere"};
    const fs::path dir_ = folder_.path();
    const fs::path name_ = dir_ / "dump.bin";
    const fs::path outside_ = elsewhere_.path() / "other.bin";

    void put_earlier(Earlier earlier) {
        fs::remove(name_);
        fs::remove(outside_);
        if (earlier != Earlier::DanglingLink) {
            write_text(outside_, "outside");
            ::chmod(outside_.c_str(), 0600);
        }
        if (earlier == Earlier::File) {
            write_text(name_, "earlier dump");
            ::chmod(name_.c_str(), 0640);
        } else if (earlier == Earlier::Link) {
            fs::create_symlink(outside_, name_);
        } else if (earlier == Earlier::DanglingLink) {
            fs::create_symlink(fs::path("..") / outside_.parent_path().filename() / outside_.filename(),
                               name_);
        }
    }

    // Where a plain open of the name writes.
    fs::path target_of(Earlier earlier) const {
        return earlier == Earlier::Link || earlier == Earlier::DanglingLink ? outside_ : name_;
    }
};

TEST_F(ReplacingFileTest, CommittedFileTakesTheNameInOneStep) {
    struct Case {
        const char* name;
        Earlier earlier;
        mode_t umask;
        mode_t mode;  // of the committed file
    } cases[] = {
        {"new, umask 022", Earlier::None, 022, 0644},
        {"new, umask 077", Earlier::None, 077, 0600},
        {"over a file", Earlier::File, 022, 0640},
        {"through a link", Earlier::Link, 022, 0600},
        {"through a dangling link", Earlier::DanglingLink, 027, 0640},
    };
    for (const Staging& s : kStagings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            put_earlier(c.earlier);
            const std::string before = read_text(name_);
            const fs::path target = target_of(c.earlier);
            const fs::file_type at_name = fs::symlink_status(name_).type();
            ScopedUmask mask(c.umask);
            {
                ReplacingFile file(name_.string(), s.unnamed);
                ASSERT_TRUE(file.valid());
                ASSERT_TRUE(zelm::sys::write_all(file.fd(), std::string_view("the whole new dump")));
                EXPECT_EQ(read_text(name_), before);  // not yet under the name
                ASSERT_TRUE(file.commit());
            }
            EXPECT_TRUE(S_ISREG(mode_of(target)));
            EXPECT_EQ(mode_of(target) & 07777, c.mode);
            EXPECT_EQ(read_text(target), "the whole new dump");
            if (target != outside_) {
                EXPECT_EQ(read_text(outside_), "outside");
            }
            EXPECT_EQ(fs::is_symlink(name_), at_name == fs::file_type::symlink);
            EXPECT_EQ(names_in(dir_), std::vector<std::string>{"dump.bin"});
            EXPECT_EQ(names_in(elsewhere_.path()), std::vector<std::string>{"other.bin"});
        }
    }
}

TEST_F(ReplacingFileTest, FileNeverCommittedLeavesTheEarlierOneAndNothingElse) {
    for (const Staging& s : kStagings) {
        for (Earlier earlier : {Earlier::None, Earlier::File, Earlier::Link}) {
            SCOPED_TRACE(s.name);
            put_earlier(earlier);
            {
                ReplacingFile file(name_.string(), s.unnamed);
                ASSERT_TRUE(file.valid());
                ASSERT_TRUE(zelm::sys::write_all(file.fd(), std::string_view("part of a dump")));
            }
            if (earlier == Earlier::File) {
                EXPECT_EQ(read_text(name_), "earlier dump");
                EXPECT_EQ(names_in(dir_), std::vector<std::string>{"dump.bin"});
            } else if (earlier == Earlier::Link) {
                EXPECT_TRUE(fs::is_symlink(name_));
                EXPECT_EQ(read_text(outside_), "outside");
                EXPECT_EQ(names_in(elsewhere_.path()), std::vector<std::string>{"other.bin"});
            } else {
                EXPECT_TRUE(names_in(dir_).empty());
            }
        }
    }
}

// Where a truncating open of the name would fail, nothing is opened.
TEST_F(ReplacingFileTest, NameThatCannotHoldTheFileIsRefused) {
    fs::create_directory(dir_ / "folder");
    const fs::path refused[] = {dir_ / "folder", dir_ / "no-such-folder" / "dump.bin", dir_ / "dump.bin/"};
    for (const fs::path& p : refused) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(ReplacingFile(p.string()).valid());
    }
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"folder"});
    EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
}

// A device or a pipe named as the target is written as it is, as a plain
// open of the name would.
TEST_F(ReplacingFileTest, DeviceOrPipeAtTheNameIsWrittenDirectly) {
    const fs::path pipe = dir_ / "dump.pipe";
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const int reader = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        ReplacingFile file(pipe.string());
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(zelm::sys::write_all(file.fd(), std::string_view("dump")));
        EXPECT_TRUE(file.commit());
    }
    char got[8] = {};
    EXPECT_EQ(::read(reader, got, sizeof got), 4);
    ::close(reader);
    EXPECT_EQ(std::string(got), "dump");
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"dump.pipe"});
    // Only once the pipe stayed a pipe: the device is not put at risk.
    ASSERT_TRUE(S_ISFIFO(mode_of(pipe)));
    {
        ReplacingFile file("/dev/null");
        ASSERT_TRUE(file.valid());
        ASSERT_TRUE(zelm::sys::write_all(file.fd(), std::string_view("dump")));
        EXPECT_TRUE(file.flush());
        EXPECT_TRUE(file.commit());
    }
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));
}

// A link to a device or a FIFO, and the kernel's links of this process (as
// /dev/stdout reaches standard output), are written through as a plain open
// would: the links stay, a pipe gets the data, a regular file reached
// through the kernel's link is written in place. A FIFO without a reader is
// refused at once.
TEST_F(ReplacingFileTest, LinksToDevicesPipesAndTheKernelsLinksAreWrittenThrough) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_NONBLOCK), 0);
    const zelm::sys::UniqueFd pipe_reader(ends[0]), pipe_writer(ends[1]);
    const fs::path fifo = dir_ / "dump.pipe";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const zelm::sys::UniqueFd fifo_reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    ASSERT_TRUE(fifo_reader.valid());
    write_text(name_, "an earlier, longer dump");
    const zelm::sys::UniqueFd file_writer(::open(name_.c_str(), O_WRONLY));
    ASSERT_TRUE(file_writer.valid());
    const std::string pipe_link = "/proc/self/fd/" + std::to_string(pipe_writer.get());
    const std::string file_link = "/proc/self/fd/" + std::to_string(file_writer.get());
    fs::create_symlink("dump.pipe", dir_ / "to-fifo");
    fs::create_symlink("/dev/null", dir_ / "to-null");
    fs::create_symlink(pipe_link, dir_ / "stdout");
    const auto names = names_in(dir_);

    struct Case {
        const char* name;
        std::string path;
        int reader;  // where the data arrives; -1: read name_
    } cases[] = {
        {"link to a FIFO", (dir_ / "to-fifo").string(), fifo_reader.get()},
        {"link to /dev/null", (dir_ / "to-null").string(), -2},
        {"the kernel's link of a pipe", pipe_link, pipe_reader.get()},
        {"link to the kernel's link of a pipe", (dir_ / "stdout").string(), pipe_reader.get()},
        {"the kernel's link of a file", file_link, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            ReplacingFile file(c.path);
            EXPECT_TRUE(file.valid());
            if (!file.valid()) continue;
            ASSERT_TRUE(zelm::sys::write_all(file.fd(), std::string_view("dump")));
            EXPECT_TRUE(file.commit());
        }
        if (c.reader >= 0) {
            char got[8] = {};
            EXPECT_EQ(::read(c.reader, got, sizeof got), 4);
            EXPECT_EQ(std::string(got), "dump");
        } else if (c.reader == -1) {
            EXPECT_EQ(read_text(name_), "dump");
        }
        EXPECT_EQ(names_in(dir_), names);
    }
    for (const char* link : {"to-fifo", "to-null", "stdout"})
        EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    EXPECT_TRUE(S_ISFIFO(mode_of(fifo)));
    EXPECT_TRUE(S_ISCHR(mode_of("/dev/null")));

    const fs::path lonely = dir_ / "lonely.pipe";
    ASSERT_EQ(::mkfifo(lonely.c_str(), 0600), 0);
    fs::create_symlink("lonely.pipe", dir_ / "to-lonely");
    EXPECT_FALSE(ReplacingFile(lonely.string()).valid());
    EXPECT_FALSE(ReplacingFile((dir_ / "to-lonely").string()).valid());
}

// In a folder that other accounts may change (writable by group or others,
// or another account's), a link or file of another account is neither
// followed nor replaced; one of root is.
TEST_F(ReplacingFileTest, AnotherAccountsEntryInAFolderOthersMayChangeIsLeftAlone) {
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* name;
        mode_t folder_mode;
        uid_t folder_owner;
        bool link;  // a link to outside_, else a file
        uid_t entry_owner;
        bool used;
    } cases[] = {
        {"another account's link, folder 1777", 01777, 0, true, kOther, false},
        {"another account's link, folder 0775", 0775, 0, true, kOther, false},
        {"another account's file, folder 0777", 0777, 0, false, kOther, false},
        {"another account's file in its folder", 0755, kOther, false, kOther, false},
        {"root's link, folder 1777", 01777, 0, true, 0, true},
        {"another account's file, root's folder 0755", 0755, 0, false, kOther, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_earlier(c.link ? Earlier::Link : Earlier::File);
        ASSERT_EQ(::lchown(name_.c_str(), c.entry_owner, c.entry_owner), 0);
        ASSERT_EQ(::chown(dir_.c_str(), c.folder_owner, 0), 0);
        ASSERT_EQ(::chmod(dir_.c_str(), c.folder_mode), 0);
        const fs::path target = c.link ? outside_ : name_;
        const std::string before = read_text(target);
        {
            ReplacingFile file(name_.string());
            EXPECT_EQ(file.valid(), c.used);
            if (file.valid()) {
                ASSERT_TRUE(zelm::sys::write_all(file.fd(), std::string_view("new dump")));
                EXPECT_TRUE(file.commit());
            }
        }
        EXPECT_EQ(read_text(target), c.used ? "new dump" : before);
        EXPECT_EQ(fs::is_symlink(name_), c.link);
        EXPECT_EQ(names_in(dir_), std::vector<std::string>{"dump.bin"});
        ASSERT_EQ(::chown(dir_.c_str(), 0, 0), 0);
        ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
    }
}

// A link to a folder on the way is judged as one at the name: another
// account's in a folder others may change is not followed.
TEST_F(ReplacingFileTest, AnotherAccountsFolderLinkOnTheWayIsNotFollowed) {
    constexpr uid_t kOther = 65534;
    const fs::path keep = outside_.parent_path();
    ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
    const fs::path via = dir_ / "via";
    fs::create_directory_symlink(keep, via);
    for (const uid_t owner : {kOther, uid_t{0}}) {
        SCOPED_TRACE(owner);
        ASSERT_EQ(::lchown(via.c_str(), owner, owner), 0);
        const fs::path target = keep / "through.bin";
        fs::remove(target);
        {
            ReplacingFile file((via / "through.bin").string());
            EXPECT_EQ(file.valid(), owner == 0);
            if (file.valid()) {
                ASSERT_TRUE(zelm::sys::write_all(file.fd(), std::string_view("new dump")));
                EXPECT_TRUE(file.commit());
            }
        }
        EXPECT_EQ(fs::exists(target), owner == 0);
    }
    ASSERT_EQ(::chmod(dir_.c_str(), 0700), 0);
}

}  // namespace
