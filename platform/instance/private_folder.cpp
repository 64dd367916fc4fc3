// The private folder of this user and the socket paths inside it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "folder_internal.h"
#include "instance.h"
#include "system/hook.h"
#include "system/system.h"

namespace zelm::instance {

namespace fs = std::filesystem;
using zelm::sys::UniqueFd;

namespace detail {

bool valid_file_part(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name)
        if (c == '/' || c == '\0') return false;
    return true;
}

namespace {
std::mutex log_mutex;
std::string last_refusal;
}  // namespace

void log_refusal(const std::string& text) {
    {
        std::lock_guard lock(log_mutex);
        if (text == last_refusal) return;
        last_refusal = text;
    }
    zelm::sys::debug_output("tarnwick: " + text + "\n");
}

std::string path_in(int folder_fd, std::string_view name) {
    return "/proc/self/fd/" + std::to_string(folder_fd) + "/" + std::string(name);
}

}  // namespace detail

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Empty when the folder open at `fd` is a directory of this user that no one
// else may enter, read or write; else why not.
std::string check_private(int fd, const fs::path& folder) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return folder.string() + ": " + errno_text(errno);
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    if (st.st_uid != ::getuid())
        return folder.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to " +
               std::to_string(::getuid());
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
        return folder.string() + " is open to other users (mode " + mode + ")";
    }
    return {};
}

// Opens the folder a candidate is made in (a link to it is followed). Only
// this user or root may own it: its owner can rename what is made in it.
std::string open_parent(const fs::path& parent, UniqueFd& out) {
    UniqueFd fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return parent.string() + ": " + errno_text(errno);
    if (st.st_uid != 0 && st.st_uid != ::getuid())
        return parent.string() + " belongs to user " + std::to_string(st.st_uid) + ", not to root or " +
               std::to_string(::getuid());
    out = std::move(fd);
    return {};
}

// Makes `folder` (0700) in the folder open at `parent` when missing, opens
// it without following a link and checks what was opened.
std::string open_private(int parent, const fs::path& folder, UniqueFd& out) {
    const std::string name = folder.filename();
    if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
        return folder.string() + ": cannot make the folder: " + errno_text(errno);
    UniqueFd fd(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        struct stat st {};
        if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
            return folder.string() + " is a link";
        if (error == ENOTDIR) return folder.string() + " is not a folder";
        return folder.string() + ": " + errno_text(error);
    }
    if (std::string why = check_private(fd.get(), folder); !why.empty()) return why;
    out = std::move(fd);
    return {};
}

std::optional<fs::path> home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir && *found->pw_dir)
        return fs::path(found->pw_dir);
    return std::nullopt;
}

zelm::sys::HookSlot<fs::path>& runtime_dir_slot() {
    static zelm::sys::HookSlot<fs::path> slot;
    return slot;
}

using Opened = std::shared_ptr<const detail::CheckedFolder>;

// The folders opened so far, one per path. Once opened and checked, a folder
// stays in use for the life of the process while it is not removed and still
// passes the checks, even when its path has been made to lead elsewhere.
std::mutex kept_mutex;
std::vector<Opened> kept;

Opened kept_at(const fs::path& path) {
    std::lock_guard lock(kept_mutex);
    for (const Opened& folder : kept) {
        if (folder->path != path) continue;
        struct stat st {};
        if (::fstat(folder->fd.get(), &st) == 0 && st.st_nlink > 0 &&
            check_private(folder->fd.get(), folder->path).empty())
            return folder;
    }
    return nullptr;
}

Opened keep(const fs::path& path, UniqueFd fd) {
    auto folder = std::make_shared<const detail::CheckedFolder>(detail::CheckedFolder{path, std::move(fd)});
    std::lock_guard lock(kept_mutex);
    // One that was removed or no longer passes is replaced; users still
    // holding it keep its descriptor open until they are done.
    const auto same =
        std::find_if(kept.begin(), kept.end(), [&](const Opened& k) { return k->path == path; });
    if (same != kept.end())
        *same = folder;
    else
        kept.push_back(folder);
    return folder;
}

// Makes the folder `path` in the folder open at `parent` when missing, opens
// and checks it, and keeps it; or says why not.
Opened open_and_keep(int parent, const fs::path& path, std::string& reason) {
    UniqueFd fd;
    reason = open_private(parent, path, fd);
    return reason.empty() ? keep(path, std::move(fd)) : nullptr;
}

// "<base>/tarnwick" of a runtime folder named by `source`, or why not.
Opened runtime_candidate(const fs::path& base, const char* source, std::string& reason) {
    if (!base.is_absolute()) {
        reason = std::string(source) + " is not an absolute path: " + base.string();
        return nullptr;
    }
    const fs::path path = base / "tarnwick";
    if (Opened folder = kept_at(path)) return folder;
    UniqueFd parent;
    reason = open_parent(base, parent);
    if (!reason.empty()) return nullptr;
    return open_and_keep(parent.get(), path, reason);
}

// "<home>/.cache/tarnwick/run", or why not.
Opened home_candidate(std::string& reason) {
    const auto home = home_folder();
    if (!home) {
        reason = "HOME is not set and the user's password entry names no home folder";
        return nullptr;
    }
    if (!home->is_absolute()) {
        reason = "HOME is not an absolute path: " + home->string();
        return nullptr;
    }
    const fs::path cache = *home / ".cache";
    if (Opened folder = kept_at(cache / "tarnwick" / "run")) return folder;
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = cache.string() + ": cannot make the folder: " + errno_text(errno);
        return nullptr;
    }
    UniqueFd parent;
    reason = open_parent(cache, parent);
    if (!reason.empty()) return nullptr;
    UniqueFd tarnwick;
    reason = open_private(parent.get(), cache / "tarnwick", tarnwick);
    if (!reason.empty()) return nullptr;
    return open_and_keep(tarnwick.get(), cache / "tarnwick" / "run", reason);
}

// "<temp folder>/tarnwick-<uid>", or why not. The temp folder must keep
// others from renaming our folder away: not writable by them, or sticky.
Opened temp_candidate(std::string& reason) {
    const fs::path temp = zelm::sys::temp_dir();
    if (!temp.is_absolute()) {
        reason = "the temp folder is not an absolute path: " + temp.string();
        return nullptr;
    }
    const fs::path path = temp / ("tarnwick-" + std::to_string(::getuid()));
    if (Opened folder = kept_at(path)) return folder;
    UniqueFd parent;
    reason = open_parent(temp, parent);
    if (!reason.empty()) return nullptr;
    struct stat st {};
    if (::fstat(parent.get(), &st) != 0) {
        reason = temp.string() + ": " + errno_text(errno);
        return nullptr;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        reason = temp.string() + " is writable by other users and not sticky";
        return nullptr;
    }
    return open_and_keep(parent.get(), path, reason);
}

// The folder, or why it is refused: the runtime folder set by the program
// alone, else the first candidate of the environment that passes. `refused`
// collects the refusals met on the way.
Opened find_folder(std::string& refused) {
    std::string reason;
    if (fs::path set = runtime_dir_slot().get(); !set.empty()) {
        auto folder = runtime_candidate(set, "the runtime folder", reason);
        refused = reason;
        return folder;
    }
    auto note = [&](Opened folder) {
        if (!folder) refused += (refused.empty() ? "" : "; ") + reason;
        return folder;
    };
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        if (auto folder = note(runtime_candidate(run, "XDG_RUNTIME_DIR", reason))) return folder;
    if (auto folder = note(home_candidate(reason))) return folder;
    return note(temp_candidate(reason));
}

}  // namespace

fs::path set_runtime_dir(fs::path folder) { return runtime_dir_slot().install(std::move(folder)); }

namespace detail {

std::shared_ptr<const CheckedFolder> open_private_folder(std::string* reason) {
    std::string refused;
    auto folder = find_folder(refused);
    if (folder) {
        // A candidate before it was refused: said once, as every refusal.
        if (!refused.empty())
            log_refusal("private folder refused: " + refused + "; using " + folder->path.string());
        if (reason) reason->clear();
        return folder;
    }
    const std::string why = "private folder refused: " + refused;
    log_refusal(why);
    if (reason) *reason = why;
    return nullptr;
}

}  // namespace detail

std::optional<fs::path> private_folder(std::string* reason) {
    const auto folder = detail::open_private_folder(reason);
    if (!folder) return std::nullopt;
    return folder->path;
}

std::string class_window_name(std::string_view class_name) { return std::string(class_name); }

std::string handle_window_name(uint32_t handle) {
    char name[16];
    std::snprintf(name, sizeof name, "wnd-%X", handle);
    return name;
}

namespace detail {

std::shared_ptr<const CheckedFolder> window_folder(std::string_view name, int* error) {
    if (error) *error = 0;
    if (!valid_file_part(name)) {
        if (error) *error = EINVAL;
        return nullptr;
    }
    auto folder = open_private_folder();
    if (!folder) {
        if (error) *error = EACCES;
        return nullptr;
    }
    const fs::path path = folder->path / std::string(name);
    if (path.native().size() > kMaxSocketPath) {
        log_refusal("window path too long for a socket address (" + std::to_string(path.native().size()) +
                    " bytes, at most " + std::to_string(kMaxSocketPath) + "): " + path.string());
        if (error) *error = ENAMETOOLONG;
        return nullptr;
    }
    return folder;
}

}  // namespace detail

std::optional<fs::path> window_path(std::string_view name, int* error) {
    const auto folder = detail::window_folder(name, error);
    if (!folder) return std::nullopt;
    return folder->path / std::string(name);
}

}  // namespace zelm::instance
