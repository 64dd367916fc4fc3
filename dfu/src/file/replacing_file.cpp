#include "file/replacing_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <vector>

#include "system/file_trust.h"
#include "system/system.h"

namespace {

constexpr int kNameAttempts = 16;
// Of the target's name in a temporary name (the rest stays within NAME_MAX).
constexpr size_t kLeafInTempName = 64;
// Links followed before the name counts as a loop (as the kernel's limit).
constexpr int kMaxLinks = 40;

std::string temp_name(const std::string& leaf) {
    return "." + leaf.substr(0, kLeafInTempName) + "." + zelm::sys::new_uuid() + ".tmp";
}

// Other accounts may add, replace or remove entries of the folder.
bool others_change(int dir) {
    struct stat st {};
    return ::fstat(dir, &st) != 0 || zelm::sys::others_may_write(st);
}

// An entry of another account in a folder that other accounts may change.
bool refused(int dir, const struct stat& st) {
    return zelm::sys::of_another_account(st) && others_change(dir);
}

bool on_procfs(int dir) {
    struct statfs fs {};
    return ::fstatfs(dir, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

bool is_device_or_fifo(mode_t mode) { return S_ISCHR(mode) || S_ISBLK(mode) || S_ISFIFO(mode); }

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path, bool unnamed) { open_target(path, unnamed); }

ReplacingFile::~ReplacingFile() {
    fd_.reset();
    if (!temp_leaf_.empty()) ::unlinkat(dir_.get(), temp_leaf_.c_str(), 0);
}

// Walks the links from the name to the file a plain open would write, then
// opens it: aside, or as it is.
bool ReplacingFile::open_target(const std::string& path, bool unnamed) {
    const std::filesystem::path p(path);
    leaf_ = p.filename().string();
    if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
        errno = EISDIR;
        return false;
    }
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    dir_ = zelm::sys::open_folder(folder, O_RDONLY, AT_FDCWD);
    if (!dir_.valid()) return false;

    for (int links = 0;; ++links) {
        struct stat st {};
        if (::fstatat(dir_.get(), leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT && stage(unnamed);
        if (refused(dir_.get(), st)) {
            errno = EACCES;
            return false;
        }
        if (S_ISLNK(st.st_mode)) {
            if (links == kMaxLinks) {
                errno = ELOOP;
                return false;
            }
            // The kernel's own links name no folder to write beside.
            if (on_procfs(dir_.get())) return open_in_place(true);
            if (!follow_link()) return false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return false;
        }
        if (!S_ISREG(st.st_mode)) return open_in_place(false);
        if (::faccessat(dir_.get(), leaf_.c_str(), W_OK, AT_EACCESS) != 0) return false;
        replaces_ = true;
        mode_ = st.st_mode & 0777;
        uid_ = st.st_uid;
        gid_ = st.st_gid;
        // A folder that takes no new file: the file is written where it is.
        return stage(unnamed) || ((errno == EACCES || errno == EPERM) && open_in_place(false));
    }
}

// Moves dir_ and leaf_ to what the link at them names.
bool ReplacingFile::follow_link() {
    std::vector<char> text(PATH_MAX);
    const ssize_t n = ::readlinkat(dir_.get(), leaf_.c_str(), text.data(), text.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) == text.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    const std::filesystem::path target(std::string(text.data(), static_cast<size_t>(n)));
    std::string leaf = target.filename().string();
    if (leaf.empty() || leaf == "." || leaf == "..") {
        errno = EISDIR;
        return false;
    }
    if (target.has_parent_path()) {
        // Relative to the link's folder; an absolute path ignores it.
        zelm::sys::UniqueFd folder = zelm::sys::open_folder(target.parent_path(), O_RDONLY, dir_.get());
        if (!folder.valid()) return false;
        dir_ = std::move(folder);
    }
    leaf_ = std::move(leaf);
    return true;
}

bool ReplacingFile::stage(bool unnamed) {
    // An unnamed file gets its name through /proc/self/fd: without it the
    // temporary name is taken at once.
    return (unnamed && ::access("/proc/self/fd", X_OK) == 0 && open_unnamed()) || open_named();
}

// Opens the target for writing as it is: without blocking, and only a
// regular file (truncated) or a device or FIFO. follow: through the
// kernel's link at the target.
bool ReplacingFile::open_in_place(bool follow) {
    const int flags = O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW);
    zelm::sys::UniqueFd fd(::openat(dir_.get(), leaf_.c_str(), flags));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0) return false;
    if (!follow && refused(dir_.get(), st)) {
        errno = EACCES;
        return false;
    }
    if (S_ISREG(st.st_mode)) {
        if (::ftruncate(fd.get(), 0) != 0) return false;
        in_place_file_ = true;
    } else if (!is_device_or_fifo(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) return false;
    fd_ = std::move(fd);
    direct_ = true;
    return true;
}

bool ReplacingFile::open_unnamed() {
    fd_ = zelm::sys::UniqueFd(::openat(dir_.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666));
    return fd_.valid();
}

bool ReplacingFile::open_named() {
    for (int i = 0; i < kNameAttempts; ++i) {
        std::string name = temp_name(leaf_);
        fd_ = zelm::sys::UniqueFd(
            ::openat(dir_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (fd_.valid()) {
            temp_leaf_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// Gives the unnamed file a temporary name (the rename then replaces the
// target in one step; a link cannot).
bool ReplacingFile::publish_unnamed() {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int i = 0; i < kNameAttempts; ++i) {
        std::string name = temp_name(leaf_);
        if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST && ::linkat(fd_.get(), "", dir_.get(), name.c_str(), AT_EMPTY_PATH) == 0)) {
            temp_leaf_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

// The replaced file's owner and group, as far as this process may give
// them (both with the privilege, else a group of its own).
void ReplacingFile::keep_owner() {
    struct stat st {};
    if (::fstat(fd_.get(), &st) != 0 || (st.st_uid == uid_ && st.st_gid == gid_)) return;
    if (::fchown(fd_.get(), uid_, gid_) != 0 && st.st_gid != gid_)
        ::fchown(fd_.get(), static_cast<uid_t>(-1), gid_);
}

// What came to the target since it was opened is refused by the rule of
// other accounts.
bool ReplacingFile::target_refused() const {
    struct stat st {};
    return ::fstatat(dir_.get(), leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && refused(dir_.get(), st);
}

bool ReplacingFile::flush() {
    return fd_.valid() && ((direct_ && !in_place_file_) || ::fsync(fd_.get()) == 0);
}

bool ReplacingFile::commit() {
    if (!fd_.valid()) return false;
    if (direct_) {
        const bool flushed = flush();
        return fd_.reset() && flushed;
    }
    const bool unnamed = temp_leaf_.empty();
    if (replaces_) keep_owner();
    bool ok = flush() && (!replaces_ || ::fchmod(fd_.get(), mode_) == 0) && (!unnamed || publish_unnamed());
    ok = fd_.reset() && ok;
    if (!ok || target_refused()) return false;
    if (::renameat(dir_.get(), temp_leaf_.c_str(), dir_.get(), leaf_.c_str()) != 0) return false;
    temp_leaf_.clear();
    ::fsync(dir_.get());  // the new name on disk too; the data already is
    return true;
}
