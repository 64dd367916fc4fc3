// platform/system: private entries in a shared folder (the temp folder)
// and removing what earlier runs left there: only entries of this program's
// own names, owned by this user, and never through a link.
//
// A live entry is one that its maker holds locked (flock, exclusive) from
// the moment it is made until it is done with it; a descendant that inherits
// the descriptor (a started updater) holds it too. A sweep try-locks each
// candidate and leaves whatever is held, and also an empty one modified
// within the last minute: its maker may not have locked it yet (nothing
// goes into an entry before its lock). An older empty one that no one holds
// was left by a maker ended before its lock, and goes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "unique_fd.h"

namespace zelm::sys {

// A name that mkstemps/mkdtemp made: prefix, `random_length` letters or
// digits, suffix.
struct LeftoverName {
    std::string_view prefix;
    size_t random_length = 6;
    std::string_view suffix;
    bool matches(std::string_view name) const;
};

// A new private entry of `name` in `parent` (a folder 0700, or an empty
// file 0600 opened for reading and writing), held locked through `fd`.
struct LockedEntry {
    std::filesystem::path path;
    UniqueFd fd;
};

// Makes and locks a folder (random_length 6, no suffix) or a file of
// `name`; waits while a sweep looks at it, and makes a new one when the
// name no longer leads to the entry made (a few times). nullopt when none
// can be made.
std::optional<LockedEntry> make_locked_folder(const std::filesystem::path& parent, const LeftoverName& name);
std::optional<LockedEntry> make_locked_file(const std::filesystem::path& parent, const LeftoverName& name);

// Says whether a leftover may go, given a descriptor of it (a folder opened
// O_RDONLY | O_DIRECTORY, or a file opened O_RDONLY) and its path. The
// descriptor is closed after the removal, so a lock taken on it is held
// until then.
using StaleCheck = std::function<bool(int fd, const std::filesystem::path& path)>;

// The StaleCheck of locked entries: true when no one holds the entry (the
// lock is then taken through `fd`) and it is not empty or was last modified
// over a minute ago (real time).
bool held_by_no_one(int fd, const std::filesystem::path& path);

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
