// GetAppVersion: the FileVersion text of the program's own version record.
#pragma once

#include <filesystem>
#include <string>

namespace tarnwick {

inline constexpr const char* kAppVersionFallback = "1.x.x.181";

// "" when the program path is unknown, the file has no version record or
// the record has no usable Translation; the fallback text when the record
// has no FileVersion or an empty one.
std::string GetAppVersion();
std::string GetAppVersion(const std::filesystem::path& program);

}  // namespace tarnwick
