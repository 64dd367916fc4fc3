/*
 * Reads an entire regular file into memory. It opens only a regular file and sizes the buffer from
 * fstat once that size is within kWholeFileLimit. It returns the bytes only when exactly that many
 * were read.
 */
#include "file/whole_file.h"

#include <sys/stat.h>

#include "core/dfu_malloc.h"
#include "file/dfu_file_io.h"
#include "system/file_trust.h"

std::optional<std::vector<uint8_t>> read_whole_file(const char* path) {
    if (!path) return std::nullopt;
    // Only a regular file is read; a FIFO or a device is not waited on.
    zelm::sys::UniqueFd fd = zelm::sys::open_regular(path);
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || st.st_size < 0 ||
        static_cast<uint64_t>(st.st_size) > kWholeFileLimit)
        return std::nullopt;
    std::vector<uint8_t> bytes;
    if (!dfu_alloc_bytes(bytes, static_cast<size_t>(st.st_size))) return std::nullopt;
    bool failed = false;
    const size_t n = dfu_read_all(fd.get(), bytes.data(), bytes.size(), &failed);
    // A short count, as from a file that shrank after fstat, is refused like a read error.
    if (failed || n != bytes.size()) return std::nullopt;
    return bytes;
}
