// A file of our own in the temp folder: replacing it or going out of scope
// deletes the file it held.
#pragma once

#include <filesystem>
#include <system_error>
#include <utility>

namespace tarnwick {

class OwnedTempFile {
public:
    OwnedTempFile() = default;
    ~OwnedTempFile() { remove(); }
    OwnedTempFile(const OwnedTempFile&) = delete;
    OwnedTempFile& operator=(const OwnedTempFile&) = delete;

    void reset(std::filesystem::path path = {}) {
        if (path != path_) remove();
        path_ = std::move(path);
    }
    const std::filesystem::path& path() const { return path_; }
    bool empty() const { return path_.empty(); }

private:
    void remove() {
        if (path_.empty()) return;
        std::error_code ec;
        std::filesystem::remove(path_, ec);
        path_.clear();
    }
    std::filesystem::path path_;
};

}  // namespace tarnwick
