// Wide paths of the API become UTF-8 at the file system.
#pragma once

#include <string>

// UTF-8 form of a wide (UTF-32) path; NULL gives "". Code points that are not
// Unicode scalar values become U+FFFD.
std::string dfu_path_from_wide(const wchar_t* path);
