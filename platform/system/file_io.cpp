/*
 * Writes a whole buffer through a descriptor, looping over write(2) until every byte is out.
 */
#include "system/file_io.h"

#include <unistd.h>

#include <cerrno>

namespace zelm::sys {

bool write_all(int fd, const void* data, size_t size) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        // An interrupted write sent nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace zelm::sys
