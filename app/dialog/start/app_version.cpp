/*
 * Reads the program's own version record and returns its FileVersion text. A Translation entry
 * whose first eight characters are hex digits must be present first. The no-argument form finds
 * the running program through /proc/self/exe; if that link cannot be read, it passes an empty
 * path, which yields "".
 */
#include "start/app_version.h"

#include "system/system.h"
#include "version/version.h"

namespace tarnwick {

namespace {

// Only the first eight characters are checked; anything after them is ignored.
bool IsTranslation(const std::string& text) {
    if (text.size() < 8) return false;
    for (char c : text.substr(0, 8)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

}  // namespace

std::string GetAppVersion(const std::filesystem::path& program) {
    if (program.empty()) return {};
    auto info = zelm::version::read_version_info(program);
    if (!info) return {};
    auto translation = info->strings.find("Translation");
    if (translation == info->strings.end() || !IsTranslation(translation->second)) return {};
    auto version = info->strings.find("FileVersion");
    if (version != info->strings.end() && !version->second.empty()) return version->second;
    return kAppVersionFallback;
}

std::string GetAppVersion() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return GetAppVersion(ec ? std::filesystem::path{} : exe);
}

}  // namespace tarnwick
