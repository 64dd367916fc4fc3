// Whole writes: every byte in order, or a failure with its errno and the
// bytes before it left written.
#include "system/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "system/system.h"
#include "system/unique_fd.h"

namespace {

using zelm::sys::UniqueFd;
using zelm::sys::write_all;

// Each test gets a fresh, unique temporary file opened for writing, and Stored reads back whatever
// reached the file.
class WriteAll : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (zelm::sys::temp_dir() / "zelm-write-all-XXXXXX").string();
        // mkostemp replaces the XXXXXX in pattern in place, so path_ is taken from it only after
        // the call.
        fd_.reset(::mkostemp(pattern.data(), O_CLOEXEC));
        ASSERT_TRUE(fd_);
        path_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove(path_, ec);
    }
    std::vector<uint8_t> Stored() const {
        std::ifstream in(path_, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }

    UniqueFd fd_;
    std::filesystem::path path_;
};

std::vector<uint8_t> Pattern(size_t size) {
    std::vector<uint8_t> bytes(size);
    // Bytes vary with their position, so a reordered, repeated or skipped chunk would not compare
    // equal.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 % 251);
    return bytes;
}

TEST_F(WriteAll, WritesEveryByteInOrder) {
    const std::vector<uint8_t> bytes = Pattern(3 << 20);
    ASSERT_TRUE(write_all(fd_.get(), bytes));
    EXPECT_TRUE(write_all(fd_.get(), std::string_view("end")));
    // A zero-length write from a null pointer succeeds without touching the file.
    EXPECT_TRUE(write_all(fd_.get(), nullptr, 0));
    std::vector<uint8_t> expected = bytes;
    expected.insert(expected.end(), {'e', 'n', 'd'});
    EXPECT_EQ(Stored(), expected);
}

// A file size limit cuts the first write short and refuses the next: the
// bytes up to the limit stay, and the error is the refusal's.
TEST_F(WriteAll, FailureAfterAPartialWriteKeepsTheBytesBeforeItAndItsErrno) {
    const std::vector<uint8_t> bytes = Pattern(4000);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit limited = old;
    limited.rlim_cur = 1000;
    // With SIGXFSZ ignored, going over the limit makes the write fail with EFBIG instead of ending
    // the process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    errno = 0;
    const bool written = write_all(fd_.get(), bytes);
    // errno is saved before the limit and handler are restored, because those calls could
    // overwrite it.
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(Stored(), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 1000));
}

TEST(WriteAllTo, DescriptorNotOpenForWritingFailsWithItsErrno) {
    const UniqueFd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(read_only);
    errno = 0;
    // A descriptor opened read-only refuses writes with EBADF.
    EXPECT_FALSE(write_all(read_only.get(), std::string_view("x")));
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
