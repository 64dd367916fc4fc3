// The checks of a program before it is started: resolved one component at a
// time through descriptors, so that what is judged is what the path leads to.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "process.h"
#include "system/file_trust.h"
#include "system/unique_fd.h"

namespace zelm::process {

namespace {

namespace fs = std::filesystem;
using zelm::sys::UniqueFd;

constexpr int kMaxLinks = 40;  // as the kernel's own limit

// Only the permission bits are kept and printed as four octal digits, so 041777 for a sticky,
// world-writable folder reads "1777".
std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

std::string owner_text(const struct stat& st) { return "user " + std::to_string(st.st_uid); }

// Why another account could add, rename or remove entries of the folder at
// `path`; empty when it cannot.
std::string folder_refusal(const struct stat& st, const std::string& path) {
    if (zelm::sys::of_another_account(st)) return "the folder " + path + " belongs to " + owner_text(st);
    // Group or other write is refused only without the sticky bit: a folder with mode 1777 passes,
    // while one with 0777 is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (st.st_mode & S_ISVTX) == 0)
        return "the folder " + path + " may be written by others and is not sticky (mode " +
               mode_text(st.st_mode) + ")";
    return {};
}

std::string program_refusal(const struct stat& st, const std::string& path) {
    // The checks run in order, so a folder or device is refused as not a regular file before its
    // owner or mode are looked at.
    if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
    if (zelm::sys::of_another_account(st)) return path + " belongs to " + owner_text(st);
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return path + " may be written by others (mode " + mode_text(st.st_mode) + ")";
    return {};
}

// Splits on '/' and drops empty components, so "/usr//bin/" gives "usr" and "bin". With front set
// they go, in their order, before what is left in out, so a link target is resolved before the
// components that followed the link.
void split_into(const std::string& text, std::deque<std::string>& out, bool front) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= text.size()) {
        const size_t slash = text.find('/', at);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        if (end > at) parts.push_back(text.substr(at, end - at));
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    if (front)
        out.insert(out.begin(), parts.begin(), parts.end());
    else
        out.insert(out.end(), parts.begin(), parts.end());
}

// Builds the result of a failed check; path stays empty.
CheckedPath failed(int error, std::string refused = {}) {
    CheckedPath out;
    out.error = error;
    out.refused = std::move(refused);
    return out;
}

// A folder entered on the way, with its canonical path.
struct Folder {
    std::string path;
    // Descriptor opened with O_PATH, used as the base of the next openat.
    UniqueFd fd;
};

// folders[0] is the root with an empty path, so it adds nothing. Folders root, "usr" and "bin"
// with name "ls" give "/usr/bin/ls", and the root alone with no name gives "/".
std::string joined(const std::vector<Folder>& folders, const std::string& name = {}) {
    if (folders.size() == 1 && name.empty()) return "/";
    std::string text;
    for (size_t i = 1; i < folders.size(); ++i) text += "/" + folders[i].path;
    if (!name.empty()) text += "/" + name;
    return text;
}

// Resolves `start` as described in process.h. With want_folder the last
// component must be a folder that passes the folder check; else a program.
CheckedPath resolve(const fs::path& start, bool want_folder) {
    if (start.empty()) return failed(ENOENT);
    std::deque<std::string> todo;
    // The whole path, made absolute by the callers, is queued as components, and resolution always
    // begins at the root folder below.
    split_into(start.string(), todo, false);

    std::vector<Folder> folders;
    {
        // The root itself must pass the folder check, since every later folder is reached through
        // it.
        UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (!root || ::fstat(root.get(), &st) != 0) return failed(errno);
        if (std::string why = folder_refusal(st, "/"); !why.empty()) return failed(EACCES, why);
        folders.push_back({"", std::move(root)});
    }
    int links = 0;
    while (!todo.empty()) {
        const std::string name = todo.front();
        todo.pop_front();
        if (name == ".") continue;
        if (name == "..") {
            // ".." drops the last entered folder, which keeps the path canonical; at the root it
            // stays at the root. The parent was already checked when it was entered.
            if (folders.size() > 1) folders.pop_back();
            continue;
        }
        const std::string path = joined(folders, name);
        // O_NOFOLLOW with O_PATH opens a link itself instead of its target, so every link is seen
        // and judged here.
        UniqueFd fd(::openat(folders.back().fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0) return failed(errno);
        if (S_ISLNK(st.st_mode)) {
            if (zelm::sys::of_another_account(st))
                return failed(EACCES, "the link " + path + " belongs to " + owner_text(st));
            if (++links > kMaxLinks) return failed(ELOOP);
            char target[PATH_MAX];
            // An empty name reads the link that the O_PATH descriptor itself refers to.
            const ssize_t got = ::readlinkat(fd.get(), "", target, sizeof target);
            if (got < 0) return failed(errno);
            // A target that fills the whole buffer may have been cut off, so it is treated as
            // missing, as is an empty one.
            if (got == 0 || static_cast<size_t>(got) >= sizeof target) return failed(ENOENT);
            const std::string text(target, static_cast<size_t>(got));
            // An absolute target restarts from the root. A relative one resolves from the folder
            // holding the link, which is folders.back() because links are never pushed.
            if (text.front() == '/') folders.resize(1);
            split_into(text, todo, true);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            if (std::string why = folder_refusal(st, path); !why.empty()) return failed(EACCES, why);
            folders.push_back({name, std::move(fd)});
            continue;
        }
        // A file with components still to come, such as /etc/passwd/x, cannot be entered.
        if (!todo.empty()) return failed(ENOTDIR);
        if (want_folder) return failed(ENOTDIR);
        if (std::string why = program_refusal(st, path); !why.empty()) return failed(EACCES, why);
        CheckedPath out;
        out.path = path;
        return out;
    }
    // The components ran out on a folder, as for "/usr/bin" or "/usr/bin/..", so for a program
    // nothing regular was found.
    if (!want_folder) return failed(EACCES, joined(folders) + " is not a regular file");
    CheckedPath out;
    out.path = joined(folders);
    return out;
}

}  // namespace

CheckedPath check_program(const fs::path& program, const fs::path& working_dir) {
    if (program.empty()) return failed(ENOENT);
    if (program.is_absolute()) return resolve(program, false);
    std::error_code ec;
    // A relative working folder is made absolute from the current one: with working_dir "build",
    // current folder "/home/u" and program "tool", "/home/u/build/tool" is checked.
    fs::path base = working_dir.empty() ? fs::current_path(ec) : working_dir;
    if (ec) return failed(ec.value());
    if (base.is_relative()) {
        const fs::path here = fs::current_path(ec);
        if (ec) return failed(ec.value());
        base = here / base;
    }
    return resolve(base / program, false);
}

CheckedPath check_folder(const fs::path& folder) {
    if (folder.empty()) return failed(ENOENT);
    if (folder.is_absolute()) return resolve(folder, true);
    std::error_code ec;
    const fs::path here = fs::current_path(ec);
    if (ec) return failed(ec.value());
    return resolve(here / folder, true);
}

}  // namespace zelm::process
