// Linux implementation: *at() calls on open folder descriptors, so that no
// name is looked up twice and no link is followed.
#include "leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

#include "unique_fd.h"

namespace zelm::sys {

namespace fs = std::filesystem;

namespace {

// The names in an open folder, without "." and "..".
std::vector<std::string> names_in(int folder_fd) {
    std::vector<std::string> out;
    const int copy = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return out;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return out;
    }
    ::rewinddir(dir);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view n = e->d_name;
        if (n != "." && n != "..") out.emplace_back(n);
    }
    ::closedir(dir);
    return out;
}

// Opens an entry that lstat shows to be of `type` and owned by this user,
// and checks that the open one is the same entry.
UniqueFd open_own(int parent_fd, const std::string& name, mode_t type, int flags) {
    struct stat before {};
    if (::fstatat(parent_fd, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 ||
        (before.st_mode & S_IFMT) != type || before.st_uid != ::geteuid())
        return UniqueFd();
    UniqueFd fd(::openat(parent_fd, name.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat after {};
    if (!fd || ::fstat(fd.get(), &after) != 0 || after.st_dev != before.st_dev ||
        after.st_ino != before.st_ino)
        return UniqueFd();
    return fd;
}

// Unlinks every entry of the folder that is no folder (a link itself).
void remove_files_in(int folder_fd) {
    for (const std::string& n : names_in(folder_fd)) {
        struct stat st {};
        if (::fstatat(folder_fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
            ::unlinkat(folder_fd, n.c_str(), 0);
    }
}

// How often a new entry is made when the one made is no longer at its name.
constexpr int kMakeAttempts = 4;

enum class NewEntry { Locked, Moved, Failed };

// Locks a new entry, waiting while a sweep holds it for its look, and
// checks that its name still leads to it.
NewEntry lock_new_entry(int fd, const std::string& path) {
    int rc = 0;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || held.st_dev != named.st_dev ||
        held.st_ino != named.st_ino)
        return NewEntry::Moved;
    return rc == 0 ? NewEntry::Locked : NewEntry::Failed;
}

// An empty entry that no one holds after this long was left by a maker
// ended before it could lock it.
constexpr std::chrono::seconds kUnlockedEmptyAge{60};

// Whether `stamp` (real time) lies more than `age` in the past.
bool older_than(const timespec& stamp, std::chrono::seconds age) {
    timespec now{};
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const auto since = std::chrono::seconds(now.tv_sec - stamp.tv_sec) +
                       std::chrono::nanoseconds(now.tv_nsec - stamp.tv_nsec);
    return since > age;
}

std::string pattern_of(const fs::path& parent, const LeftoverName& name) {
    return (parent / std::string(name.prefix)).string() + "XXXXXX" + std::string(name.suffix);
}

}  // namespace

std::optional<LockedEntry> make_locked_folder(const fs::path& parent, const LeftoverName& name) {
    if (name.random_length != 6 || !name.suffix.empty()) return std::nullopt;
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        std::string path = pattern_of(parent, name);
        if (!::mkdtemp(path.data())) return std::nullopt;
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            if (errno == ENOENT) continue;  // gone already
            ::rmdir(path.c_str());
            return std::nullopt;
        }
        switch (lock_new_entry(fd.get(), path)) {
            case NewEntry::Locked:
                return LockedEntry{path, std::move(fd)};
            case NewEntry::Moved:
                continue;  // taken from its name before the lock: a new one
            case NewEntry::Failed:
                remove_folder_with_files(fd.get(), path);
                return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<LockedEntry> make_locked_file(const fs::path& parent, const LeftoverName& name) {
    if (name.random_length != 6) return std::nullopt;
    for (int attempt = 0; attempt < kMakeAttempts; ++attempt) {
        std::string path = pattern_of(parent, name);
        UniqueFd fd(::mkostemps(path.data(), static_cast<int>(name.suffix.size()), O_CLOEXEC));
        if (!fd) return std::nullopt;
        switch (lock_new_entry(fd.get(), path)) {
            case NewEntry::Locked:
                return LockedEntry{path, std::move(fd)};
            case NewEntry::Moved:
                continue;
            case NewEntry::Failed:
                ::unlink(path.c_str());
                return std::nullopt;
        }
    }
    return std::nullopt;
}

bool held_by_no_one(int fd, const fs::path&) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    const bool empty = S_ISDIR(st.st_mode) ? names_in(fd).empty() : st.st_size == 0;
    return !empty || older_than(st.st_mtim, kUnlockedEmptyAge);
}

bool LeftoverName::matches(std::string_view name) const {
    if (name.size() != prefix.size() + random_length + suffix.size() || !name.starts_with(prefix) ||
        !name.ends_with(suffix))
        return false;
    const std::string_view random = name.substr(prefix.size(), random_length);
    return std::all_of(random.begin(), random.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

bool remove_folder_with_files(int folder_fd, const fs::path& path) {
    remove_files_in(folder_fd);
    return ::rmdir(path.c_str()) == 0;
}

size_t remove_leftover_folders(const fs::path& parent, const LeftoverName& name, const StaleCheck& stale) {
    const UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return 0;
    size_t removed = 0;
    for (const std::string& n : names_in(parent_fd.get())) {
        if (!name.matches(n)) continue;
        const UniqueFd fd = open_own(parent_fd.get(), n, S_IFDIR, O_DIRECTORY);
        if (!fd || (stale && !stale(fd.get(), parent / n))) continue;
        remove_files_in(fd.get());
        if (::unlinkat(parent_fd.get(), n.c_str(), AT_REMOVEDIR) == 0) ++removed;
    }
    return removed;
}

size_t remove_leftover_files(const fs::path& parent, const LeftoverName& name, const StaleCheck& stale) {
    const UniqueFd parent_fd(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!parent_fd) return 0;
    size_t removed = 0;
    for (const std::string& n : names_in(parent_fd.get())) {
        if (!name.matches(n)) continue;
        const UniqueFd fd = open_own(parent_fd.get(), n, S_IFREG, O_NONBLOCK);
        if (!fd || (stale && !stale(fd.get(), parent / n))) continue;
        if (::unlinkat(parent_fd.get(), n.c_str(), 0) == 0) ++removed;
    }
    return removed;
}

}  // namespace zelm::sys
