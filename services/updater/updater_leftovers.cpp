// What ended updaters leave in the temp folder (and in the private folder),
// removed at a later start of the copy that holds the single instance: their
// private folders with upd.exe and this application's info files (and their
// plain copies). A running updater, or a copy still making its files, holds
// them locked.
#include <string>

#include "instance/instance.h"
#include "system/leftovers.h"
#include "system/system.h"
#include "updater_internal.h"

size_t RemoveUpdaterLeftovers(const ServiceState& state) {
    if (!state.lock.held()) return 0;
    const std::filesystem::path temp = zelm::sys::temp_dir();
    size_t removed = zelm::sys::remove_leftover_folders(temp, kUpdaterFolderName, zelm::sys::held_by_no_one);
    // Where the temp folder is refused, the updater's folders are made in
    // the private folder.
    if (const auto own = zelm::instance::private_folder(); own)
        removed += zelm::sys::remove_leftover_folders(*own, kUpdaterFolderName, zelm::sys::held_by_no_one);
    if (!state.name.empty()) {
        const std::string prefix = state.name + "-";
        for (const char* suffix : {".dat", ".txt"})
            removed += zelm::sys::remove_leftover_files(temp, {prefix, 6, suffix}, zelm::sys::held_by_no_one);
    }
    return removed;
}
