#include "file/replacing_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "system/system.h"

namespace {

constexpr int kNameAttempts = 16;
// Of the target's name in a temporary name (the rest stays within NAME_MAX).
constexpr size_t kLeafInTempName = 64;

std::string temp_name(const std::string& leaf) {
    return "." + leaf.substr(0, kLeafInTempName) + "." + zelm::sys::new_uuid() + ".tmp";
}

}  // namespace

ReplacingFile::ReplacingFile(const std::string& path, bool unnamed) {
    const std::filesystem::path p(path);
    leaf_ = p.filename().string();
    if (leaf_.empty() || leaf_ == "." || leaf_ == "..") {
        errno = EISDIR;
        return;
    }
    const std::filesystem::path folder = p.has_parent_path() ? p.parent_path() : std::filesystem::path(".");
    dir_ = zelm::sys::UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_.valid()) return;

    struct stat st {};
    if (::fstatat(dir_.get(), leaf_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return;
        }
        if (S_ISREG(st.st_mode)) {
            if (::faccessat(dir_.get(), leaf_.c_str(), W_OK, AT_EACCESS) != 0) return;
            keep_mode_ = true;
            mode_ = st.st_mode & 0777;
        } else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode)) {
            // A device or a pipe takes the data as it comes: there is no
            // file to replace.
            fd_ = zelm::sys::UniqueFd(::openat(dir_.get(), leaf_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
            direct_ = true;
            return;
        }
    } else if (errno != ENOENT) {
        return;
    }
    // An unnamed file gets its name through /proc/self/fd: without it the
    // temporary name is taken at once.
    if (!unnamed || ::access("/proc/self/fd", X_OK) != 0 || !open_unnamed()) open_named();
}

ReplacingFile::~ReplacingFile() {
    fd_.reset();
    if (!temp_leaf_.empty()) ::unlinkat(dir_.get(), temp_leaf_.c_str(), 0);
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

bool ReplacingFile::flush() { return fd_.valid() && (direct_ || ::fsync(fd_.get()) == 0); }

bool ReplacingFile::commit() {
    if (!fd_.valid()) return false;
    if (direct_) return fd_.reset();
    const bool unnamed = temp_leaf_.empty();
    bool ok = flush() && (!keep_mode_ || ::fchmod(fd_.get(), mode_) == 0) && (!unnamed || publish_unnamed());
    ok = fd_.reset() && ok;
    if (!ok) return false;
    if (::renameat(dir_.get(), temp_leaf_.c_str(), dir_.get(), leaf_.c_str()) != 0) return false;
    temp_leaf_.clear();
    ::fsync(dir_.get());  // the new name on disk too; the data already is
    return true;
}
