// File descriptor ownership and error reporting of the firmware-file layer.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>

// Owns one file descriptor; closes it on destruction.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes the descriptor; false when close reported an error.
    bool reset() {
        bool ok = true;
        if (fd_ >= 0) ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_ = -1;
};

// Writes "<system error text>: " for the current errno to standard error.
void dfu_report_errno();

// Reads until length bytes arrived, end of file or an error (EINTR is
// retried). Returns the bytes read; *failed tells whether a read failed.
size_t dfu_read_all(int fd, uint8_t* data, size_t length, bool* failed);

// Writes all bytes (EINTR and partial writes are continued); false on failure.
bool dfu_write_all(int fd, const uint8_t* data, size_t length);
