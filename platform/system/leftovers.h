// platform/system: removing what an earlier run left in a shared folder (the
// temp folder): only entries of this program's own names, owned by this
// user, and never through a link.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string_view>

namespace zelm::sys {

// A name that mkstemps/mkdtemp made: prefix, `random_length` letters or
// digits, suffix.
struct LeftoverName {
    std::string_view prefix;
    size_t random_length = 6;
    std::string_view suffix;
    bool matches(std::string_view name) const;
};

// Says whether a leftover may go, given a descriptor of it (a folder opened
// O_RDONLY | O_DIRECTORY, or a file opened O_RDONLY) and its path. The
// descriptor is closed after the removal, so a lock taken on it is held
// until then.
using StaleCheck = std::function<bool(int fd, const std::filesystem::path& path)>;

// Removes the folders of `name` in `parent` that are real folders owned by
// this user and that `stale` lets go: first every entry in them that is no
// folder (a link is removed itself, never followed), then the folder; a
// folder that still holds a folder stays. Returns how many folders went.
size_t remove_leftover_folders(const std::filesystem::path& parent, const LeftoverName& name,
                               const StaleCheck& stale);

// Removes the regular files of `name` in `parent` owned by this user that
// `stale` lets go. Returns how many went.
size_t remove_leftover_files(const std::filesystem::path& parent, const LeftoverName& name,
                             const StaleCheck& stale);

// Removes every entry of the open folder `folder_fd` that is no folder,
// then the folder at `path` (false when it could not be removed).
bool remove_folder_with_files(int folder_fd, const std::filesystem::path& path);

}  // namespace zelm::sys
