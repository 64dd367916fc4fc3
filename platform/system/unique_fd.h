// platform/system: the one owner of a POSIX file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace zelm::sys {

// Owns one file descriptor (or none: -1) and closes it when it ends.
// Contract:
// - UniqueFd(fd) takes fd; a negative fd means none.
// - get() is the descriptor or -1; it stays owned.
// - release() gives the descriptor up without closing it and leaves none.
// - reset(fd) closes the held descriptor (if any) and takes fd; it returns
//   false when that close reported an error, true otherwise.
// - Moving hands the descriptor over and leaves the source with none;
//   copying is not allowed. Not thread-safe; one owner uses it at a time.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }
    int release() { return std::exchange(fd_, -1); }
    bool reset(int fd = -1) {
        const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
        return old < 0 || ::close(old) == 0;
    }

private:
    int fd_ = -1;
};

}  // namespace zelm::sys
