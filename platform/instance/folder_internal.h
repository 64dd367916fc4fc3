// What the files of platform/instance share: name checks, the debug line
// of a refused folder or path, the private folder as opened and checked,
// and the record of this process's bound paths.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "system/unique_fd.h"

namespace zelm::instance::detail {

// One file-name part: not empty, not "." or "..", no "/" and no NUL.
bool valid_file_part(std::string_view name);

// Writes "tarnwick: <text>" to the debug output unless it was the last text
// written this way (a refusal met on every message is written once).
void log_refusal(const std::string& text);

// The private folder: the path it was found at and a descriptor on the
// folder that passed the checks. Everything made in the folder is made
// through the descriptor, never through the path, which may since lead
// elsewhere.
struct CheckedFolder {
    std::filesystem::path path;
    zelm::sys::UniqueFd fd;
};

// private_folder's folder, kept open for the life of the process while it
// is not removed and passes the checks; nullptr when every candidate is
// refused (*reason as private_folder's).
std::shared_ptr<const CheckedFolder> open_private_folder(std::string* reason = nullptr);

// The folder of a window `name`, or nullptr with *error as window_path's.
std::shared_ptr<const CheckedFolder> window_folder(std::string_view name, int* error);

// "/proc/self/fd/<folder_fd>/<name>": the name inside the folder open at
// folder_fd, wherever that folder's path leads now.
std::string path_in(int folder_fd, std::string_view name);

// Records a socket path this process has just bound, with the device and
// inode of the socket file, for remove_own_windows; returns its slot, or -1
// when the record is full (the path is then removed only by its
// WindowSocket, or swept once dead).
int register_bound_path(const std::filesystem::path& path, dev_t dev, ino_t ino);
// Forgets the slot; true when its path is still this process's to remove
// (remove_own_windows has not removed it yet).
bool release_bound_path(int slot);
// Removes `path` when it is still the file of that device and inode (one
// that another process has bound since at the same path stays).
// Async-signal-safe.
void remove_if_same(const char* path, dev_t dev, ino_t ino) noexcept;

}  // namespace zelm::instance::detail
