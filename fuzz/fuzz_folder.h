// A private folder for one fuzz target's files, made once per process on a
// memory file system where there is one (writes and syncs stay cheap) and
// removed at exit. The temp folder of platform/system points into it, and
// debug output is dropped.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "system/system.h"

namespace fuzzfolder {

inline const std::filesystem::path& Folder(std::string_view stem) {
    static const std::filesystem::path* made = [stem] {
        std::error_code ec;
        const std::string base = std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/fuzz-" + std::string(stem) + "-XXXXXX";
        if (!::mkdtemp(pattern.data())) std::abort();
        static const std::filesystem::path folder = pattern;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        zelm::sys::set_temp_dir(folder / "temp");
        std::filesystem::create_directory(folder / "temp");
        zelm::sys::set_debug_sink([](std::string_view) {});
        return &folder;
    }();
    return *made;
}

}  // namespace fuzzfolder
