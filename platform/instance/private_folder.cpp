// The private folder of this user and the socket paths inside it.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "folder_internal.h"
#include "instance.h"
#include "system/hook.h"
#include "system/system.h"

namespace zelm::instance {

namespace fs = std::filesystem;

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

}  // namespace detail

namespace {

std::string errno_text(int error) { return std::strerror(error); }

// Empty when `folder` is a directory (not a link) of this user that no one
// else may enter, read or write; else why not.
std::string check_private(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return folder.string() + ": " + errno_text(errno);
    if (S_ISLNK(st.st_mode)) return folder.string() + " is a link";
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

// Makes `folder` (0700) when missing, then checks it.
std::string make_private(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return folder.string() + ": cannot make the folder: " + errno_text(errno);
    return check_private(folder);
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

// "<base>/tarnwick" of a runtime folder named by `source`, or why not.
std::optional<fs::path> runtime_candidate(const fs::path& base, const char* source, std::string& reason) {
    if (!base.is_absolute()) {
        reason = std::string(source) + " is not an absolute path: " + base.string();
        return std::nullopt;
    }
    const fs::path folder = base / "tarnwick";
    reason = make_private(folder);
    if (!reason.empty()) return std::nullopt;
    return folder;
}

// "<home>/.cache/tarnwick/run", or why not.
std::optional<fs::path> home_candidate(std::string& reason) {
    const auto home = home_folder();
    if (!home) {
        reason = "HOME is not set and the user's password entry names no home folder";
        return std::nullopt;
    }
    if (!home->is_absolute()) {
        reason = "HOME is not an absolute path: " + home->string();
        return std::nullopt;
    }
    const fs::path cache = *home / ".cache";
    if (::mkdir(cache.c_str(), 0700) != 0 && errno != EEXIST) {
        reason = cache.string() + ": cannot make the folder: " + errno_text(errno);
        return std::nullopt;
    }
    for (const fs::path& folder : {cache / "tarnwick", cache / "tarnwick" / "run"}) {
        reason = make_private(folder);
        if (!reason.empty()) return std::nullopt;
    }
    return cache / "tarnwick" / "run";
}

// "<temp folder>/tarnwick-<uid>", or why not. The temp folder must keep
// others from renaming our folder away: not writable by them, or sticky.
std::optional<fs::path> temp_candidate(std::string& reason) {
    const fs::path temp = zelm::sys::temp_dir();
    if (!temp.is_absolute()) {
        reason = "the temp folder is not an absolute path: " + temp.string();
        return std::nullopt;
    }
    struct stat st {};
    if (::stat(temp.c_str(), &st) != 0) {
        reason = temp.string() + ": " + errno_text(errno);
        return std::nullopt;
    }
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0) {
        reason = temp.string() + " is writable by other users and not sticky";
        return std::nullopt;
    }
    const fs::path folder = temp / ("tarnwick-" + std::to_string(::getuid()));
    reason = make_private(folder);
    if (!reason.empty()) return std::nullopt;
    return folder;
}

// The folder, or why it is refused: the runtime folder set by the program
// alone, else the first candidate of the environment that passes. `refused`
// collects the refusals met on the way.
std::optional<fs::path> find_folder(std::string& refused) {
    std::string reason;
    if (fs::path set = runtime_dir_slot().get(); !set.empty()) {
        auto folder = runtime_candidate(set, "the runtime folder", reason);
        refused = reason;
        return folder;
    }
    auto note = [&](std::optional<fs::path> folder) {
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

std::optional<fs::path> private_folder(std::string* reason) {
    std::string refused;
    auto folder = find_folder(refused);
    if (folder) {
        // A candidate before it was refused: said once, as every refusal.
        if (!refused.empty())
            detail::log_refusal("private folder refused: " + refused + "; using " + folder->string());
        if (reason) reason->clear();
        return folder;
    }
    const std::string why = "private folder refused: " + refused;
    detail::log_refusal(why);
    if (reason) *reason = why;
    return std::nullopt;
}

std::string class_window_name(std::string_view class_name) { return std::string(class_name); }

std::string handle_window_name(uint32_t handle) {
    char name[16];
    std::snprintf(name, sizeof name, "wnd-%X", handle);
    return name;
}

std::optional<fs::path> window_path(std::string_view name, int* error) {
    if (error) *error = 0;
    if (!detail::valid_file_part(name)) {
        if (error) *error = EINVAL;
        return std::nullopt;
    }
    const auto folder = private_folder();
    if (!folder) {
        if (error) *error = EACCES;
        return std::nullopt;
    }
    fs::path path = *folder / std::string(name);
    if (path.native().size() > kMaxSocketPath) {
        detail::log_refusal("window path too long for a socket address (" +
                            std::to_string(path.native().size()) + " bytes, at most " +
                            std::to_string(kMaxSocketPath) + "): " + path.string());
        if (error) *error = ENAMETOOLONG;
        return std::nullopt;
    }
    return path;
}

}  // namespace zelm::instance
