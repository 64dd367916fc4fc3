/*
 * Clears the result files an earlier run left, removing each one or, when it cannot be removed,
 * emptying the regular file it is or leads to. DropResult drops result.txt of the Workspace, then
 * perhaps the copy that find_file names, then the templated file through CResultFile::Drop.
 * DropResultFile follows a link by hand only when a plain open refuses it. OpenThroughLink then
 * resolves the link one path part at a time from a folder descriptor, so that each link and the
 * final file can be checked against the folder holding it.
 */
#include "results/drop_result.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>

#include "debug_logger.h"
#include "system/file_trust.h"

namespace tarnwick {

namespace fs = std::filesystem;

using zelm::sys::UniqueFd;

namespace {

// Following more links than this in one walk fails with ELOOP, so a cycle of links ends the walk.
constexpr int kMaxLinks = 40;

// The parts of `p` put before those still to walk.
void walk_next(std::deque<std::string>& parts, const fs::path& p) {
    // Example: with parts {"c"} and p "a/b", parts becomes {"a", "b", "c"}; an absolute p adds no
    // root part, so the caller restarts from open_root.
    std::deque<std::string> ahead;
    for (const fs::path& part : p.relative_path()) ahead.push_back(part.string());
    parts.insert(parts.begin(), ahead.begin(), ahead.end());
}

UniqueFd open_root(const fs::path& p) {
    return UniqueFd(::open(p.is_absolute() ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
}

// OpenThroughLink, one part of the path at a time; `why` says why not.
UniqueFd open_through_link(const fs::path& link, std::string& why) {
    auto failed = [&why] {
        why = std::strerror(errno);
        return UniqueFd();
    };
    std::deque<std::string> parts;
    walk_next(parts, link);
    UniqueFd dir = open_root(link);
    int links = 0;
    while (!parts.empty()) {
        if (!dir) return failed();
        const std::string part = parts.front();
        parts.pop_front();
        if (part.empty() || part == ".") continue;
        // The folder is checked at each step, because the share test concerns the folder that
        // holds the current part.
        struct stat folder {};
        struct stat st {};
        if (::fstat(dir.get(), &folder) != 0 ||
            ::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return failed();
        const bool shared = zelm::sys::others_may_write(folder);
        if (S_ISLNK(st.st_mode)) {
            if (shared && zelm::sys::of_another_account(st)) {
                why = "the link " + part + " is another account's, in a folder others may change";
                return {};
            }
            std::string to(PATH_MAX, '\0');
            const ssize_t n = ::readlinkat(dir.get(), part.c_str(), to.data(), to.size());
            if (n < 0) return failed();
            // An empty target, or one that fills the whole buffer and may have been cut short, is
            // refused with ELOOP, as too many links are.
            if (++links > kMaxLinks || n == 0 || static_cast<size_t>(n) == to.size()) {
                errno = ELOOP;
                return failed();
            }
            to.resize(static_cast<size_t>(n));
            // A relative target resolves from the folder that holds the link, which dir still is.
            if (fs::path(to).is_absolute()) dir = open_root(to);
            walk_next(parts, to);
            continue;
        }
        if (!parts.empty()) {
            // O_NOFOLLOW makes this open fail if a link has taken the folder's place since the
            // fstatat; the !dir check on the next pass then returns the error.
            dir = UniqueFd(::openat(dir.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            why = part + " is not a regular file";
            return {};
        }
        UniqueFd fd(
            ::openat(dir.get(), part.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        // The opened file is checked again, because the name may now lead elsewhere than the
        // fstatat saw.
        if (!fd || ::fstat(fd.get(), &st) != 0) return failed();
        if (!S_ISREG(st.st_mode)) {
            why = part + " is not a regular file";
            return {};
        }
        if (shared && zelm::sys::of_another_account(st)) {
            why = "the file " + part + " is another account's, in a folder others may change";
            return {};
        }
        return fd;
    }
    why = "it leads to a folder";
    return {};
}

}  // namespace

UniqueFd OpenThroughLink(const fs::path& link) {
    std::string why;
    UniqueFd fd = open_through_link(link, why);
    if (!fd) DBG_LOG("%s is not followed: %s", link.c_str(), why.c_str());
    return fd;
}

Dropped DropResultFile(const fs::path& path) {
    // unlink removes a link itself, so a link only reaches the opens below when it cannot be
    // removed.
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Dropped::kGone;
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // O_NOFOLLOW makes the open fail with ELOOP when the name is a link; only then is the link
    // followed.
    if (!fd && errno == ELOOP) fd = OpenThroughLink(path);
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) == 0)
        return Dropped::kEmptied;
    return Dropped::kStands;
}

void DropResult(bool output_result, const fs::path& workspace, const FileFinder& find_file,
                CResultFile& result_file) {
    if (!output_result) return;
    const fs::path target = workspace / kResultTextFileName;
    const Dropped dropped = DropResultFile(target);
    if (dropped == Dropped::kStands) DBG_LOG("result.txt of an earlier run stays: %s", target.c_str());
    // The Workspace copy counts as writable when it was emptied, or when it is gone and the
    // Workspace lets entries be created.
    const bool writable = dropped == Dropped::kEmptied ||
                          (dropped == Dropped::kGone && ::access(workspace.c_str(), W_OK | X_OK) == 0);
    if (!writable && find_file) {
        const fs::path found = find_file(kResultTextFileName, workspace.string());
        if (found != target && DropResultFile(found) == Dropped::kStands)
            DBG_LOG("result.txt of an earlier run stays: %s", found.c_str());
    }
    result_file.Drop();
}

}  // namespace tarnwick
