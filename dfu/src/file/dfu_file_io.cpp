/*
 * Prints the text for the current errno and reads a whole buffer in a loop, because one read()
 * call can return fewer bytes than were asked for.
 */
#include "file/dfu_file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void dfu_report_errno() { std::fprintf(stderr, "%s: ", std::strerror(errno)); }

size_t dfu_read_all(int fd, uint8_t* data, size_t length, bool* failed) {
    // Each read() asks for at most this many bytes, so a large length is split over several calls.
    constexpr size_t kMaxPiece = 0x7FFFF000;
    size_t done = 0;
    *failed = false;
    while (done < length) {
        size_t piece = length - done < kMaxPiece ? length - done : kMaxPiece;
        ssize_t n = ::read(fd, data + done, piece);
        if (n < 0) {
            if (errno == EINTR) continue;
            *failed = true;
            break;
        }
        // Zero bytes means end of file: the short count is returned with *failed still false.
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}
