/*
 * Resolves paths one component at a time through directory descriptors. A link or file owned by
 * another account, in a folder that others may write, is refused rather than followed. open_folder
 * does the walking: it splices each link's target into the queue of components still to open, up
 * to kMaxLinks links. planted_reason and open_for_writing judge the final name the same way and
 * follow a chain of links by hand, one hop at a time, opening each hop's folder afresh through
 * open_folder. Opens use O_NONBLOCK so that a FIFO cannot stall them, and blocking is restored
 * once the kind of file is known.
 */
#include "system/file_trust.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>

#include "system/system.h"

namespace zelm::sys {

namespace fs = std::filesystem;

namespace {

// Caps the links followed in one open_folder walk, and the hops taken along a chain by
// planted_reason and open_for_writing.
constexpr int kMaxLinks = 40;

fs::path folder_of(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

// The text of the link `leaf` in `dir` taken as a path from `folder`.
std::optional<fs::path> link_target(int dir, const std::string& leaf, const fs::path& folder) {
    std::array<char, 4096> buf{};
    const ssize_t n = ::readlinkat(dir, leaf.c_str(), buf.data(), buf.size());
    // A target that fills the whole buffer may have been cut short, so it counts as unreadable,
    // the same as a failed readlinkat.
    if (n < 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
    const fs::path target(std::string(buf.data(), static_cast<size_t>(n)));
    // open_folder passes an empty folder, so a relative target stays relative and the walk goes on
    // from the link's own directory descriptor.
    return target.is_absolute() ? target : folder / target;
}

std::deque<std::string> parts_of(const fs::path& path) {
    std::deque<std::string> parts;
    for (const fs::path& part : path.relative_path()) {
        // Empty and "." components are dropped, while ".." stays and is opened like any other
        // name: "/a/./b" gives {"a", "b"}.
        if (!part.empty() && part != ".") parts.push_back(part.string());
    }
    return parts;
}

bool set_blocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0;
}

// A descriptor opened for writing made ready as a truncating open leaves it.
UniqueFd truncated(UniqueFd fd) {
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return {};
    if (S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0) return {};
    // Clears the O_NONBLOCK that the open needed, so later I/O blocks as usual.
    if (!set_blocking(fd.get())) return {};
    return fd;
}

}  // namespace

bool of_another_account(const struct stat& st) { return st.st_uid != ::geteuid() && st.st_uid != 0; }

bool others_may_write(const struct stat& folder) {
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 || of_another_account(folder);
}

UniqueFd open_folder(const fs::path& folder, int flags, int at, std::string* refused) {
    constexpr int kWalk = O_PATH | O_DIRECTORY | O_CLOEXEC;
    // An absolute folder starts at the root and a relative one at `at`. Each step holds only an
    // O_PATH directory descriptor.
    UniqueFd dir(folder.is_absolute() ? ::open("/", kWalk) : ::openat(at, ".", kWalk));
    std::deque<std::string> parts = parts_of(folder);
    int links = 0;
    // Each pass consumes one component. A link pushes its target's components to the front, so
    // "a/l/b" with l -> "x/y" continues as x, y, b from the folder holding l.
    while (dir && !parts.empty()) {
        const std::string part = std::move(parts.front());
        parts.pop_front();
        struct stat dir_st {};
        struct stat st {};
        if (::fstat(dir.get(), &dir_st) != 0 ||
            ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        if (!S_ISLNK(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry was swapped for a link after the
            // fstatat. O_DIRECTORY makes it fail on a non-folder, and either failure ends the
            // loop.
            dir = UniqueFd(::openat(dir.get(), part.c_str(), kWalk | O_NOFOLLOW));
            continue;
        }
        // The link is judged by its own owner and its folder's, never by its target.
        if (others_may_write(dir_st) && of_another_account(st)) {
            if (refused)
                *refused = "the link " + part +
                           " on the way is another account's, in a folder that others may write";
            errno = EACCES;
            return {};
        }
        const std::optional<fs::path> target = link_target(dir.get(), part, fs::path());
        // More than kMaxLinks links fail with ELOOP; a failed read keeps readlinkat's errno.
        if (!target || ++links > kMaxLinks) {
            if (target) errno = ELOOP;
            return {};
        }
        if (target->is_absolute()) dir = UniqueFd(::open("/", kWalk));
        std::deque<std::string> ahead = parts_of(*target);
        parts.insert(parts.begin(), ahead.begin(), ahead.end());
    }
    // An O_PATH request returns the walk's descriptor itself. Any other flags reopen its "." with
    // them.
    if (!dir || (flags & O_PATH) != 0) return dir;
    return UniqueFd(::openat(dir.get(), ".", flags | O_DIRECTORY | O_CLOEXEC));
}

std::string planted_reason(const fs::path& path) {
    fs::path at = path;
    // Each hop judges the walk to the folder, then the entry itself, and for a link takes its
    // target as the next `at`.
    for (int depth = 0; depth < kMaxLinks; ++depth) {
        const fs::path folder = folder_of(at);
        std::string refused;
        UniqueFd dir = open_folder(folder, O_PATH, AT_FDCWD, &refused);
        if (!refused.empty()) return at.string() + ": " + refused;
        struct stat dir_st {};
        struct stat entry {};
        const std::string leaf = at.filename().string();
        // A folder that cannot be opened, or a missing entry, yields no reason, so a path that
        // does not exist yet may be used.
        if (!dir || leaf.empty() || ::fstat(dir.get(), &dir_st) != 0 ||
            ::fstatat(dir.get(), leaf.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0)
            return {};
        const bool link = S_ISLNK(entry.st_mode);
        if (others_may_write(dir_st) && of_another_account(entry))
            return at.string() + " is another account's " + (link ? "link" : "file") +
                   " in a folder that others may write";
        if (!link) return {};
        const std::optional<fs::path> next = link_target(dir.get(), leaf, folder);
        if (!next) return at.string() + ": the link cannot be read";
        at = *next;
    }
    return path.string() + ": too many links";
}

UniqueFd open_regular(const fs::path& path, int flags) {
    // O_NONBLOCK keeps the open from waiting on a FIFO or a device, and O_NOCTTY keeps a terminal
    // from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | flags));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return {};
    }
    if (!set_blocking(fd.get())) return {};
    return fd;
}

std::optional<std::vector<uint8_t>> read_regular_file(const fs::path& path, size_t max) {
    UniqueFd fd = open_regular(path);
    if (!fd) return std::nullopt;
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 65536> chunk{};
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return bytes;
        // `bytes` never grows past `max`, so the subtraction cannot wrap. With max 100 and 90
        // bytes held, a 20-byte read gives 20 > 10 and EFBIG.
        if (static_cast<size_t>(n) > max - bytes.size()) {
            errno = EFBIG;
            return std::nullopt;
        }
        bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
    }
}

UniqueFd open_for_writing(const fs::path& path, mode_t mode) {
    constexpr int kFlags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    fs::path at = path;
    for (int depth = 0; depth < kMaxLinks; ++depth) {
        const fs::path folder = folder_of(at);
        const std::string leaf = at.filename().string();
        // An empty, "." or ".." leaf, as when a path ends in a slash, names a folder rather than a
        // file.
        if (leaf.empty() || leaf == "." || leaf == "..") {
            errno = EISDIR;
            return {};
        }
        UniqueFd dir = open_folder(folder, O_PATH, AT_FDCWD);
        struct stat dir_st {};
        if (!dir || ::fstat(dir.get(), &dir_st) != 0) return {};
        // In a folder that only this user and root can change, the kernel may follow a link at the
        // name, as a plain open would.
        if (!others_may_write(dir_st))
            return truncated(UniqueFd(::openat(dir.get(), leaf.c_str(), kFlags, mode)));

        // Otherwise O_NOFOLLOW opens only a non-link, and an existing file owned by another
        // account is refused before truncation.
        UniqueFd fd(::openat(dir.get(), leaf.c_str(), kFlags | O_NOFOLLOW, mode));
        if (fd) {
            struct stat st {};
            if (::fstat(fd.get(), &st) != 0) return {};
            if (of_another_account(st)) {
                errno = EACCES;
                return {};
            }
            return truncated(std::move(fd));
        }
        // ELOOP means the name is a link, which is followed by hand below. Any other failure
        // stands, such as ENXIO for a FIFO with no reader.
        if (errno != ELOOP) return {};
        struct stat link {};
        if (::fstatat(dir.get(), leaf.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0) return {};
        if (!S_ISLNK(link.st_mode)) {
            errno = ELOOP;
            return {};
        }
        if (of_another_account(link)) {
            errno = EACCES;
            return {};
        }
        const std::optional<fs::path> next = link_target(dir.get(), leaf, folder);
        if (!next) return {};
        // The next hop takes the target relative to the link's folder and repeats every check,
        // including the walk to its folder.
        at = *next;
    }
    errno = ELOOP;
    return {};
}

namespace {

FilePtr stream_of(UniqueFd fd, const char* mode) {
    if (!fd) return {};
    FilePtr stream(::fdopen(fd.get(), mode));
    // The stream owns the descriptor only once fdopen succeeds; on failure `fd` still closes it.
    if (stream) fd.release();
    return stream;
}

}  // namespace

FilePtr open_regular_stream(const fs::path& path) { return stream_of(open_regular(path), "rb"); }

FilePtr open_stream_for_writing(const fs::path& path) { return stream_of(open_for_writing(path), "wb"); }

UniqueFd anonymous_file(const char* label) {
    UniqueFd fd(::open(temp_dir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    // When the O_TMPFILE open in the temp folder fails, a memfd named `label` is made instead.
    if (!fd) fd = UniqueFd(::memfd_create(label, MFD_CLOEXEC));
    return fd;
}

fs::path descriptor_path(int fd) { return fs::path("/proc/self/fd") / std::to_string(fd); }

}  // namespace zelm::sys
