// A file written aside takes its name only when committed, in both ways of
// writing it aside: what stood at the name before stays until then, a file
// never committed leaves nothing, and the committed file's mode follows the
// umask or the file it replaces.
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

enum class Earlier { None, File, Link };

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
        write_text(outside_, "outside");
        ::chmod(outside_.c_str(), 0600);
        if (earlier == Earlier::File) {
            write_text(name_, "earlier dump");
            ::chmod(name_.c_str(), 0640);
        } else if (earlier == Earlier::Link) {
            fs::create_symlink(outside_, name_);
        }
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
        {"over a link", Earlier::Link, 022, 0644},
    };
    for (const Staging& s : kStagings) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(s.name) + ", " + c.name);
            put_earlier(c.earlier);
            const std::string before = read_text(name_);
            ScopedUmask mask(c.umask);
            {
                ReplacingFile file(name_.string(), s.unnamed);
                ASSERT_TRUE(file.valid());
                ASSERT_TRUE(zelm::sys::write_all(file.fd(), std::string_view("the whole new dump")));
                EXPECT_EQ(read_text(name_), before);  // not yet under the name
                ASSERT_TRUE(file.commit());
            }
            EXPECT_TRUE(S_ISREG(mode_of(name_)));
            EXPECT_EQ(mode_of(name_) & 07777, c.mode);
            EXPECT_EQ(read_text(name_), "the whole new dump");
            EXPECT_EQ(read_text(outside_), "outside");
            EXPECT_EQ(names_in(dir_), std::vector<std::string>{"dump.bin"});
        }
    }
}

TEST_F(ReplacingFileTest, FileNeverCommittedLeavesTheEarlierOneAndNothingElse) {
    for (const Staging& s : kStagings) {
        for (Earlier earlier : {Earlier::None, Earlier::File}) {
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

}  // namespace
