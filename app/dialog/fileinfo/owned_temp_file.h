// An unnamed temporary file of our own (zelm::sys::anonymous_file), reached
// by this process through its descriptor: the path names that descriptor
// ("/proc/self/fd/N") and holds as long as the object holds the file.
// Replacing it or going out of scope closes the file, and nothing of it
// stays.
#pragma once

#include <filesystem>
#include <utility>

#include "system/file_trust.h"
#include "system/unique_fd.h"

namespace tarnwick {

class OwnedTempFile {
public:
    OwnedTempFile() = default;
    OwnedTempFile(const OwnedTempFile&) = delete;
    OwnedTempFile& operator=(const OwnedTempFile&) = delete;

    void reset(zelm::sys::UniqueFd fd = {}) {
        fd_ = std::move(fd);
        path_ = fd_ ? zelm::sys::descriptor_path(fd_.get()) : std::filesystem::path();
    }
    const std::filesystem::path& path() const { return path_; }
    bool empty() const { return path_.empty(); }

private:
    zelm::sys::UniqueFd fd_;
    std::filesystem::path path_;
};

}  // namespace tarnwick
