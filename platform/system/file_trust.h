// platform/system: opening files whose names the tool did not make, in
// folders that other accounts may share with it.
//
// The tool often runs as root beside other accounts, from a working folder
// or a temp folder that they may write. The operations below keep what such
// an account plants there (a file, a link, a FIFO) from being used,
// followed, truncated or waited on. None of them relies on the kernel's
// protected_symlinks / protected_regular / protected_fifos settings.
//
// Every operation is mandatory; failures come back as an empty result with
// errno set, never by throwing. Thread-safety: that of the system calls.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "system/deleters.h"
#include "system/unique_fd.h"

namespace zelm::sys {

// Owned by neither this user (the effective uid) nor root.
bool of_another_account(const struct stat& st);

// A folder in which accounts other than this user and root may add, remove
// or rename entries: its group or others may write it, or it is another
// account's.
bool others_may_write(const struct stat& folder);

// Opens `folder` as open() would, following the links on the way, but one
// part at a time: a link of another account in a folder that others may
// write is not followed (EACCES, and *refused says why when given). A
// relative folder starts at `at` (a folder descriptor, or AT_FDCWD).
// `flags` are the open flags of the result (O_PATH, or O_RDONLY for a
// descriptor that lists the folder or takes O_TMPFILE); O_DIRECTORY and
// O_CLOEXEC are always set.
UniqueFd open_folder(const std::filesystem::path& folder, int flags, int at, std::string* refused = nullptr);

// Why the entry at `path` must not be used; empty when it may (or does not
// exist). Refused: an entry of another account in a folder that others may
// write, the entry itself judged (a link is not followed for this), for a
// link the same judgement of each link and file it leads to, and such a link
// on the way to the entry's folder.
std::string planted_reason(const std::filesystem::path& path);

// Opens `path` for reading without waiting on a FIFO or a device: only a
// regular file is kept, and its descriptor then blocks as usual. Empty with
// errno set otherwise (EINVAL for what is not a regular file). `flags` adds
// open flags (O_NOFOLLOW, ...); O_CLOEXEC is always set.
UniqueFd open_regular(const std::filesystem::path& path, int flags = 0);

// The whole content of a regular file of at most `max` bytes (open_regular
// rules); nullopt with errno set otherwise (EFBIG when it is larger).
std::optional<std::vector<uint8_t>> read_regular_file(const std::filesystem::path& path, size_t max);

// Opens `path` for writing as a truncating open ("w") would, following a
// link, creating a missing file with `mode` (less the umask), except that it
// never waits (a FIFO without a reader is refused with ENXIO; the descriptor
// blocks as usual once open) and that in a folder others may write a file or
// link of another account is neither followed nor truncated (EACCES), on the
// way to the file's folder as at its name. Only a
// regular file is truncated; a device or a FIFO is written as it is.
UniqueFd open_for_writing(const std::filesystem::path& path, mode_t mode = 0666);

// The same as stdio streams ("rb" of open_regular, "wb" of
// open_for_writing); null with errno set.
FilePtr open_regular_stream(const std::filesystem::path& path);
FilePtr open_stream_for_writing(const std::filesystem::path& path);

// A new unnamed file for reading and writing: O_TMPFILE in the temp folder,
// else an anonymous memory file. No other process can reach it by a name,
// and nothing of it stays once the last descriptor is closed.
UniqueFd anonymous_file(const char* label);

// "/proc/self/fd/<fd>": a name by which this process reaches the file of an
// open descriptor (for interfaces that take only a path, such as dlopen).
std::filesystem::path descriptor_path(int fd);

}  // namespace zelm::sys
