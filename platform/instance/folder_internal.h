// What the files of platform/instance share: name checks and the debug line
// of a refused folder or path.
#pragma once

#include <string>
#include <string_view>

namespace zelm::instance::detail {

// One file-name part: not empty, not "." or "..", no "/" and no NUL.
bool valid_file_part(std::string_view name);

// Writes "tarnwick: <text>" to the debug output unless it was the last text
// written this way (a refusal met on every message is written once).
void log_refusal(const std::string& text);

}  // namespace zelm::instance::detail
