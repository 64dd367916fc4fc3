// What started updaters leave in the temp folder, removed at a later start:
// their private folders with upd.exe and this application's info files
// (and their plain copies).
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "system/leftovers.h"
#include "system/system.h"
#include "updater_internal.h"

namespace {

namespace fs = std::filesystem;

using FolderId = std::pair<dev_t, ino_t>;

// The folders of the programs that processes of this user run now.
std::set<FolderId> running_program_folders() {
    std::set<FolderId> out;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code link_ec;
        const fs::path program = fs::read_symlink(it->path() / "exe", link_ec);
        struct stat st {};
        if (link_ec || ::stat(program.parent_path().c_str(), &st) != 0) continue;
        out.emplace(st.st_dev, st.st_ino);
    }
    return out;
}

}  // namespace

size_t RemoveUpdaterLeftovers(const ServiceState& state) {
    const fs::path temp = zelm::sys::temp_dir();
    const std::set<FolderId> running = running_program_folders();
    bool updater_runs = false;
    size_t removed =
        zelm::sys::remove_leftover_folders(temp, kUpdaterFolderName, [&](int fd, const fs::path&) {
            struct stat st {};
            if (::fstat(fd, &st) != 0) return false;
            const bool in_use = running.contains({st.st_dev, st.st_ino});
            updater_runs = updater_runs || in_use;
            return !in_use;
        });
    // A running updater may not have read its info file yet.
    if (!updater_runs && !state.name.empty()) {
        const std::string prefix = state.name + "-";
        for (const char* suffix : {".dat", ".txt"})
            removed += zelm::sys::remove_leftover_files(temp, {prefix, 6, suffix}, {});
    }
    return removed;
}
