// The descriptor owner: closes once, hands over on move and release, reports
// a failed close.
#include "system/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>

namespace {

using zelm::sys::UniqueFd;

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

int open_null() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceAndHandsOver) {
    int fd = open_null();
    ASSERT_GE(fd, 0);
    {
        UniqueFd a(fd);
        UniqueFd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), fd);
        UniqueFd c;
        c = std::move(b);
        EXPECT_EQ(c.get(), fd);
        EXPECT_TRUE(is_open(fd));
    }
    EXPECT_FALSE(is_open(fd));

    fd = open_null();
    UniqueFd kept(fd);
    EXPECT_EQ(kept.release(), fd);
    EXPECT_FALSE(kept.valid());
    EXPECT_TRUE(is_open(fd));
    ::close(fd);

    EXPECT_FALSE(UniqueFd(-5).valid());
}

TEST(UniqueFd, ResetReportsTheClose) {
    const int first = open_null();
    const int second = open_null();
    UniqueFd fd(first);
    EXPECT_TRUE(fd.reset(second));
    EXPECT_FALSE(is_open(first));
    EXPECT_EQ(fd.get(), second);
    ::close(second);           // closed behind the owner's back
    EXPECT_FALSE(fd.reset());  // EBADF is reported
    EXPECT_TRUE(fd.reset());   // nothing held
}

}  // namespace
