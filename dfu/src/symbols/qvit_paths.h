// Paths for the temporary files of the symbol-file commands.
#pragma once

#include <optional>
#include <string>

constexpr size_t QVIT_MAX_PATH = 260;  // callers keep the paths in 260-character buffers

// Creates a new private folder "qvitXXXXXX" (mkdtemp) in the temp folder
// ($TMPDIR or /tmp) and returns the path of name inside it, or of
// "qvit%04X.tmp" of number when name is NULL or empty. The file itself is
// not created; the caller removes it and its folder. Empty when the folder
// cannot be made, name holds a path separator, or the result would not be
// shorter than QVIT_MAX_PATH.
std::optional<std::string> qvit_make_temp_path(unsigned number, const char* name = nullptr);

// The same in the current directory.
std::optional<std::string> qvit_make_local_path(unsigned number, const char* name = nullptr);
