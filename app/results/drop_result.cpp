#include "results/drop_result.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "debug_logger.h"
#include "system/unique_fd.h"

namespace tarnwick {

namespace fs = std::filesystem;

Dropped DropResultFile(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return Dropped::kGone;
    zelm::sys::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) == 0)
        return Dropped::kEmptied;
    return Dropped::kStands;
}

void DropResult(bool output_result, const fs::path& workspace, const FileFinder& find_file,
                CResultFile& result_file) {
    if (!output_result) return;
    const fs::path target = workspace / kResultTextFileName;
    const Dropped dropped = DropResultFile(target);
    if (dropped == Dropped::kStands) DBG_LOG("result.txt of an earlier run stays: %s", target.c_str());
    const bool writable = dropped == Dropped::kEmptied ||
                          (dropped == Dropped::kGone && ::access(workspace.c_str(), W_OK | X_OK) == 0);
    if (!writable && find_file) {
        const fs::path found = find_file(kResultTextFileName, workspace.string());
        if (found != target && DropResultFile(found) == Dropped::kStands)
            DBG_LOG("result.txt of an earlier run stays: %s", found.c_str());
    }
    result_file.Drop();
}

}  // namespace tarnwick
