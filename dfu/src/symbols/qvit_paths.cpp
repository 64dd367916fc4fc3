/*
 * Builds paths for temporary files. Each call makes a new private folder with mkdtemp under a
 * base, either the temp folder or the current directory, and returns the path of a file name
 * inside it. It does not create the file.
 */
#include "symbols/qvit_paths.h"

#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "system/system.h"

namespace {

std::optional<std::string> make_path_in(const std::filesystem::path& base, unsigned number,
                                        const char* name) {
    std::string file;
    if (name && *name) {
        // Names that hold a slash, or are "." or "..", would point outside the new folder, so they
        // are refused.
        if (std::strchr(name, '/') || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            return std::nullopt;
        file = name;
    } else {
        char buf[16];
        // Only the low 16 bits are used: number 0x12345 gives "qvit2345.tmp".
        std::snprintf(buf, sizeof buf, "qvit%04X.tmp", number & 0xFFFF);
        file = buf;
    }
    std::string templ = (base / "qvitXXXXXX").string();
    // The length is checked before mkdtemp, so no folder is left behind for a path too long; the 1
    // counts the slash.
    if (templ.size() + 1 + file.size() >= QVIT_MAX_PATH) return std::nullopt;
    if (!mkdtemp(templ.data())) return std::nullopt;
    return templ + "/" + file;
}

}  // namespace

std::optional<std::string> qvit_make_temp_path(unsigned number, const char* name) {
    return make_path_in(zelm::sys::temp_dir(), number, name);
}

std::optional<std::string> qvit_make_local_path(unsigned number, const char* name) {
    std::error_code ec;
    std::filesystem::path cwd = std::filesystem::current_path(ec);
    if (ec) return std::nullopt;
    return make_path_in(cwd, number, name);
}
