// platform/system: whole writes through a POSIX file descriptor (the
// descriptor's owner is UniqueFd, unique_fd.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zelm::sys {

// Writes all `size` bytes at `data` to fd, going on after partial writes
// and after EINTR. True when every byte was written; false when a write
// failed (errno tells why) or wrote nothing (errno is then EIO), with the
// bytes before it written. Thread-safety: that of write(2) on fd.
bool write_all(int fd, const void* data, size_t size);
inline bool write_all(int fd, std::span<const uint8_t> bytes) {
    return write_all(fd, bytes.data(), bytes.size());
}
inline bool write_all(int fd, std::string_view text) { return write_all(fd, text.data(), text.size()); }

}  // namespace zelm::sys
