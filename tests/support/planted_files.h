// What another account may do in a folder it can write: put a file of its
// own in the place of each file there, by renaming it over the name.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace zelm::test {

// Replaces every regular file in `folder` and its sub-folders by a new file
// holding `content`; returns how many were replaced.
inline size_t ReplaceEveryFile(const std::filesystem::path& folder, std::string_view content) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) files.push_back(it->path());
    }
    size_t replaced = 0;
    for (const fs::path& file : files) {
        const fs::path planted = file.parent_path() / ".planted";
        std::ofstream(planted, std::ios::binary) << content;
        if (std::rename(planted.c_str(), file.c_str()) == 0) ++replaced;
    }
    return replaced;
}

}  // namespace zelm::test
