// The temporary copy of the program that the builder writes into, and the
// replacement of the program by it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "system/unique_fd.h"

namespace zelm::builder {

// Exit status after the copy replaced the program, and after a replacement
// that failed (the program is then as it was).
inline constexpr int kReplacedExitCode = 88;
inline constexpr int kReplaceFailedExitCode = 3;

// Owns the copy file and its private folder in the temp folder,
// "tarnwick-build-XXXXXX" (0700), locked (flock) from its making while the
// copy lives: both are removed when the object goes away or ReplaceProgram
// has used the copy. The copy is reached through the folder's descriptor
// (path() is "/proc/self/fd/N/<guid>.tmp"), never through the folder's name,
// which another account may take over in a temp folder it may write. A
// folder of that name that no copy holds locked any more (its process was
// ended) is removed by RemoveLeftovers.
class ProgramCopy {
public:
    // Copies `program` whole to temp_dir/tarnwick-build-XXXXXX/<guid>.tmp, a
    // new file. nullopt when the copy cannot be made completely; nothing is
    // left behind then.
    static std::optional<ProgramCopy> Create(const std::filesystem::path& program,
                                             const std::filesystem::path& temp_dir, std::string_view guid);

    // Removes the folders that ended copies left in temp_dir: only real
    // folders of that name owned by this user that no process holds and
    // that are not empty (an empty one may be a copy's just before its
    // lock), never through a link. For the start of the copy of the tool
    // that holds the single instance. Returns how many went.
    static size_t RemoveLeftovers(const std::filesystem::path& temp_dir);

    ProgramCopy(ProgramCopy&& other) noexcept;
    ProgramCopy& operator=(ProgramCopy&& other) noexcept;
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    ~ProgramCopy();

    // The copy, through the folder's descriptor; every read and write of
    // the copy goes through this path.
    const std::filesystem::path& path() const { return path_; }
    // The folder as it was named when made (for messages and the sweep).
    const std::filesystem::path& folder() const { return folder_; }

    // Puts the copy's content in the program's place: a complete copy is
    // written beside the program (a link is followed to its target), given
    // the program's mode and owner, synced and renamed over it, so the
    // program file is never missing. The temporary copy is removed in every
    // case. True when the program was replaced; false leaves it untouched.
    bool ReplaceProgram(const std::filesystem::path& program);

    // Deletes the copy and its folder now (idempotent).
    void Remove();

private:
    ProgramCopy(std::filesystem::path folder, zelm::sys::UniqueFd lock)
        : folder_(std::move(folder)), lock_(std::move(lock)) {}
    std::filesystem::path folder_;
    std::filesystem::path path_;
    zelm::sys::UniqueFd lock_;  // the folder, opened and locked
};

}  // namespace zelm::builder
