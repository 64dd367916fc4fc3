// What ended updaters leave in the temp folder (and in the private folder),
// removed at a later start of the copy that holds the single instance: their
// private folders with upd.exe and this application's info files (and their
// plain copies). A running updater, or a copy still making its files, holds
// them locked.
#include <string>
#include <vector>

#include "instance/instance.h"
#include "system/leftovers.h"
#include "system/system.h"
#include "updater_internal.h"

size_t RemoveUpdaterLeftovers(const ServiceState& state) {
    if (!state.lock.held()) return 0;
    // Where the temp folder is refused, the updater's files are made in the
    // private folder.
    std::vector<std::filesystem::path> folders = {zelm::sys::temp_dir()};
    if (const auto own = zelm::instance::private_folder(); own) folders.push_back(*own);
    size_t removed = 0;
    for (const auto& folder : folders) {
        removed += zelm::sys::remove_leftover_folders(folder, kUpdaterFolderName, zelm::sys::held_by_no_one);
        if (state.name.empty()) continue;
        const std::string prefix = state.name + "-";
        for (const char* suffix : {".dat", ".txt"})
            removed +=
                zelm::sys::remove_leftover_files(folder, {prefix, 6, suffix}, zelm::sys::held_by_no_one);
    }
    return removed;
}
