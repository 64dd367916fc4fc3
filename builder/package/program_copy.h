// The temporary copy of the program that the builder writes into, and the
// replacement of the program by it.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zelm::builder {

// Exit status after the copy replaced the program, and after a replacement
// that failed (the program is then as it was).
inline constexpr int kReplacedExitCode = 88;
inline constexpr int kReplaceFailedExitCode = 3;

// Owns the copy file: it is removed when the object goes away, unless
// ReplaceProgram moved it into the program's place.
class ProgramCopy {
public:
    // Copies `program` whole to temp_dir/<guid>.tmp, a new file (an existing
    // file or link of that name is refused). nullopt when the copy cannot be
    // made completely; nothing is left behind then.
    static std::optional<ProgramCopy> Create(const std::filesystem::path& program,
                                             const std::filesystem::path& temp_dir, std::string_view guid);

    ProgramCopy(ProgramCopy&& other) noexcept;
    ProgramCopy& operator=(ProgramCopy&& other) noexcept;
    ProgramCopy(const ProgramCopy&) = delete;
    ProgramCopy& operator=(const ProgramCopy&) = delete;
    ~ProgramCopy();

    const std::filesystem::path& path() const { return path_; }

    // Puts the copy's content in the program's place: a complete copy is
    // written beside the program (a link is followed to its target), given
    // the program's mode and owner, synced and renamed over it, so the
    // program file is never missing. The temporary copy is removed in every
    // case. True when the program was replaced; false leaves it untouched.
    bool ReplaceProgram(const std::filesystem::path& program);

    // Deletes the copy now (idempotent).
    void Remove();

private:
    explicit ProgramCopy(std::filesystem::path path) : path_(std::move(path)) {}
    std::filesystem::path path_;
};

}  // namespace zelm::builder
