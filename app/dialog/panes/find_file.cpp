#include "panes/find_file.h"

#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

#include "debug_logger.h"
#include "system/file_trust.h"
#include "system/system.h"

namespace tarnwick {

namespace {

bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Whether there is an entry at the path at all (a link that leads nowhere
// included).
bool HasEntry(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

std::string Join(std::initializer_list<std::string_view> parts) {
    std::string out;
    for (std::string_view p : parts) out += p;
    return out;
}

// An existing candidate that another account planted in a folder others may
// write is passed over, with the reason in the debug log.
bool Refused(const std::string& path) {
    const std::string reason = zelm::sys::planted_reason(path);
    if (reason.empty()) return false;
    DBG_LOG("FindFile: %s skipped: %s", path.c_str(), reason.c_str());
    return true;
}

}  // namespace

std::string FindFile(std::string_view name, std::string_view folder, std::string_view programFolder) {
    std::string plain(name);
    if (name.empty()) return plain;
    std::vector<std::string> candidates = {plain};
    if (folder.empty()) {
        candidates.push_back(Join({programFolder, name}));
        candidates.push_back(Join({programFolder, "/", name}));
    } else {
        candidates.push_back(Join({folder, name}));
        candidates.push_back(Join({folder, "/", name}));
        candidates.push_back(Join({"./", folder, "/", name}));
        bool relative = folder.front() != '/';
        if (folder != programFolder && relative) {
            candidates.push_back(Join({programFolder, "/", folder, "/", name}));
        }
    }
    bool plain_refused = false;
    std::string absent;  // the last candidate that names nothing
    for (const std::string& c : candidates) {
        if (!HasEntry(c)) {
            absent = c;
        } else if (Refused(c)) {
            plain_refused = plain_refused || &c == &candidates.front();
        } else if (Exists(c)) {
            return c;
        }
    }
    // Nothing usable: the name itself, unless it was refused; then a name that
    // leads to no file, so that whoever uses the result finds none, as when
    // there is none at all: a candidate that names nothing, else the name
    // with a "/" after it (only a folder answers to that).
    if (!plain_refused) return plain;
    return absent.empty() ? plain + "/" : absent;
}

std::string FindFile(std::string_view name, std::string_view folder) {
    return FindFile(name, folder, zelm::sys::executable_dir().string());
}

}  // namespace tarnwick
