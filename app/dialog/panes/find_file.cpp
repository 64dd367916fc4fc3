#include "panes/find_file.h"

#include <filesystem>
#include <initializer_list>
#include <system_error>

#include "system/system.h"

namespace tarnwick {

namespace {

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

}  // namespace

std::string FindFile(std::string_view name, std::string_view folder, std::string_view programFolder) {
    std::string plain(name);
    if (name.empty() || Exists(plain)) return plain;
    std::vector<std::string> candidates;
    if (folder.empty()) {
        candidates = {Join({programFolder, name}), Join({programFolder, "/", name})};
    } else {
        candidates = {Join({folder, name}), Join({folder, "/", name}), Join({"./", folder, "/", name})};
        bool relative = folder.front() != '/';
        if (folder != programFolder && relative) {
            candidates.push_back(Join({programFolder, "/", folder, "/", name}));
        }
    }
    for (const std::string& c : candidates) {
        if (Exists(c)) return c;
    }
    return plain;
}

std::string FindFile(std::string_view name, std::string_view folder) {
    return FindFile(name, folder, zelm::sys::executable_dir().string());
}

}  // namespace tarnwick
