// Points the program's temp folder (zelm::sys::temp_dir) at a folder for the
// life of the object. Tests use this in place of setting $TMPDIR: other
// threads (the simulated bus's, the tool's own) read the environment, and
// setenv under them is a data race.
#pragma once

#include <filesystem>
#include <utility>

#include "system/system.h"

namespace zelm::test {

class ScopedTempDir {
public:
    explicit ScopedTempDir(std::filesystem::path folder)
        : previous_(zelm::sys::set_temp_dir(std::move(folder))) {}
    ~ScopedTempDir() { zelm::sys::set_temp_dir(std::move(previous_)); }
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace zelm::test
