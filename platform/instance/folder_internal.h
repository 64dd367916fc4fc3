// What the files of platform/instance share: name checks, the debug line
// of a refused folder or path, and the record of this process's bound paths.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zelm::instance::detail {

// One file-name part: not empty, not "." or "..", no "/" and no NUL.
bool valid_file_part(std::string_view name);

// Writes "tarnwick: <text>" to the debug output unless it was the last text
// written this way (a refusal met on every message is written once).
void log_refusal(const std::string& text);

// Records a socket path this process has just bound, for
// remove_own_windows; returns its slot, or -1 when the record is full (the
// path is then removed only by its WindowSocket, or swept once dead).
int register_bound_path(const std::filesystem::path& path);
// Forgets the slot; true when its path is still this process's to remove
// (remove_own_windows has not removed it yet).
bool release_bound_path(int slot);

}  // namespace zelm::instance::detail
