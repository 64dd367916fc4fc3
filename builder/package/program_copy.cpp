/*
 * Makes and disposes of the builder's temporary program copy. Create makes a locked private
 * folder, creates the copy file exclusively inside it through the folder's descriptor, and fills
 * it with copy_contents. From then on the ProgramCopy owns the folder name, its descriptor and the
 * copy's path. Remove, called by the destructor, by move assignment and by ReplaceProgram, deletes
 * them. ReplaceProgram writes the copy's bytes to a new sibling of the program's resolved path and
 * renames that over the program. RemoveLeftovers sweeps folders with the same name pattern that no
 * process holds.
 */
#include "package/program_copy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "system/file_io.h"
#include "system/file_trust.h"
#include "system/leftovers.h"
#include "system/unique_fd.h"

namespace zelm::builder {

namespace fs = std::filesystem;

namespace {

using sys::UniqueFd;

// Copies every byte of `from` to `out` and syncs it; false on any short
// read or write.
bool copy_contents(const fs::path& from, int out) {
    UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // Only a regular file is copied. Its size, taken here, is compared at the end, so a source
    // that changes length mid-copy fails.
    if (!in || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    std::vector<uint8_t> chunk(1 << 20);
    uint64_t copied = 0;
    for (;;) {
        const ssize_t r = ::read(in.get(), chunk.data(), chunk.size());
        // A read interrupted by a signal is retried instead of being treated as an error.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return false;
        if (r == 0) break;
        if (!sys::write_all(out, chunk.data(), static_cast<size_t>(r))) return false;
        copied += static_cast<uint64_t>(r);
    }
    // The fsync puts the bytes on disk before the caller closes or renames the file.
    return copied == static_cast<uint64_t>(st.st_size) && ::fsync(out) == 0;
}

// Create and RemoveLeftovers share this name pattern, so the sweep finds the folders Create makes.
constexpr sys::LeftoverName kFolderName{"tarnwick-build-", 6, ""};

}  // namespace

std::optional<ProgramCopy> ProgramCopy::Create(const fs::path& program, const fs::path& temp_dir,
                                               std::string_view guid) {
    // The guid becomes a file name inside the folder, so an empty one or one with '/' is refused.
    if (guid.empty() || guid.find('/') != std::string_view::npos) return std::nullopt;
    auto folder = sys::make_locked_folder(temp_dir, kFolderName);
    if (!folder) return std::nullopt;
    // The object exists before the file is opened, so every later early return destroys it and
    // takes the folder with it.
    ProgramCopy copy(std::move(folder->path), std::move(folder->fd));  // removes the folder on failure
    const std::string leaf = std::string(guid) + ".tmp";
    UniqueFd out(
        ::openat(copy.lock_.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return std::nullopt;
    // The copy is reached through the folder's descriptor from now on: in a
    // temp folder that others may write, another account may rename the
    // folder and put one of its own under the name.
    copy.path_ = sys::descriptor_path(copy.lock_.get()) / leaf;
    // A failed close counts as failure. path_ is already set, so the nullopt return removes the
    // partial copy along with the folder.
    if (!copy_contents(program, out.get()) || !out.reset()) return std::nullopt;
    return copy;
}

size_t ProgramCopy::RemoveLeftovers(const fs::path& temp_dir) {
    return sys::remove_leftover_folders(temp_dir, kFolderName, sys::held_by_no_one);
}

// The moved-from object keeps an empty folder_, so its destructor removes nothing.
ProgramCopy::ProgramCopy(ProgramCopy&& other) noexcept
    : folder_(std::exchange(other.folder_, {})),
      path_(std::exchange(other.path_, {})),
      lock_(std::move(other.lock_)) {}

ProgramCopy& ProgramCopy::operator=(ProgramCopy&& other) noexcept {
    if (this != &other) {
        // The copy held now is removed before the other is taken over, so assigning over a live
        // copy leaves no folder behind.
        Remove();
        folder_ = std::exchange(other.folder_, {});
        path_ = std::exchange(other.path_, {});
        lock_ = std::move(other.lock_);
    }
    return *this;
}

ProgramCopy::~ProgramCopy() { Remove(); }

void ProgramCopy::Remove() {
    // An empty folder_ marks a moved-from or already removed copy, which makes repeated calls
    // harmless.
    if (folder_.empty()) return;
    sys::remove_folder_with_files(lock_.get(), folder_);
    lock_.reset();
    folder_.clear();
    path_.clear();
}

bool ProgramCopy::ReplaceProgram(const fs::path& program) {
    if (path_.empty()) return false;
    std::error_code ec;
    // Resolving links makes the rename replace the real file rather than a link. A missing program
    // fails here.
    const fs::path target = fs::canonical(program, ec);
    struct stat st {};
    bool replaced = false;
    if (!ec && ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The sibling lives in the same directory, so the rename stays on one filesystem. Its
        // hidden name gets a unique suffix from mkostemp.
        std::string sibling = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX"));
        UniqueFd out(::mkostemp(sibling.data(), O_CLOEXEC));
        if (out) {
            if (::fchown(out.get(), st.st_uid, st.st_gid) != 0) {
                // Not permitted for another owner: the new file is ours.
            }
            // Only the permission and special bits of the old mode are copied. The content is
            // written only after the mode is set.
            bool ok = ::fchmod(out.get(), st.st_mode & 07777) == 0 && copy_contents(path_, out.get());
            // The close is always performed before a possible unlink, and a close error makes the
            // replacement fail.
            ok = out.reset() && ok;
            if (ok && ::rename(sibling.c_str(), target.c_str()) == 0) {
                replaced = true;
                UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
                // Syncing the directory makes the rename durable. An open failure is ignored
                // because the program is already replaced.
                if (dir) ::fsync(dir.get());
            } else {
                ::unlink(sibling.c_str());
            }
        }
    }
    // The temporary copy goes whatever the outcome.
    Remove();
    return replaced;
}

}  // namespace zelm::builder
