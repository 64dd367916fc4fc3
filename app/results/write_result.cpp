/*
 * Writes an operation's outcome to result.txt and then as one record of the templated file.
 * result.txt is tried by renaming a fresh temporary file over it, then in place, then at
 * find_file's path. Each path tried is kept, so all can be dropped when none succeeds. The record
 * is written whether or not result.txt was.
 */
#include "results/write_result.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "debug_logger.h"
#include "results/drop_result.h"
#include "results/result_codes.h"
#include "system/file_io.h"
#include "system/system.h"
#include "system/unique_fd.h"

namespace tarnwick {

namespace fs = std::filesystem;

namespace {

using zelm::sys::write_all;

// The whole text into a new file beside the target, renamed over it.
bool replace_file(const fs::path& target, std::string_view text) {
    // The temporary lies in the target's own folder, so the rename stays on one file system; the
    // leading dot and the UUID keep it hidden and unlikely to clash.
    const fs::path temp =
        target.parent_path() / ("." + target.filename().string() + "." + zelm::sys::new_uuid());
    // O_EXCL fails rather than reuse an existing file or follow a link at that name.
    zelm::sys::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    const bool written = write_all(fd.get(), text) && fd.reset();
    // The rename happens only after the whole text is written and the descriptor reset succeeds;
    // any failure removes the temporary, so none is left behind.
    if (written && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

// A plain file, or the regular file that a link there (which could not be
// replaced) leads to, as OpenThroughLink follows it; never blocking on a
// FIFO.
bool write_in_place(const fs::path& target, std::string_view text) {
    // O_CREAT without O_TRUNC means the file is emptied only after fstat shows it is regular, and
    // O_NONBLOCK keeps a FIFO from blocking the open.
    zelm::sys::UniqueFd fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd && errno == ELOOP) fd = OpenThroughLink(target);
    struct stat st {};
    return fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) == 0 &&
           write_all(fd.get(), text) && fd.reset();
}

}  // namespace

std::string ResultText(int32_t code) {
    if (code == DFU_OK) return "Pass";
    if (code == tarnwick::kResultUpToDate) return "Pass, up-to-date.";
    return "Fail," + std::to_string(code);
}

void WriteResult(bool output_result, int32_t code, const std::string& code_text, const ResultDevice& device,
                 const fs::path& workspace, const FileFinder& find_file, CResultFile& result_file) {
    if (!output_result) return;
    const std::string text = ResultText(code);
    std::vector<fs::path> targets{workspace / kResultTextFileName};
    bool written = replace_file(targets[0], text) || write_in_place(targets[0], text);
    if (!written && find_file) {
        const fs::path found = find_file(kResultTextFileName, workspace.string());
        // This skips a second try at the same path; a different path joins targets, so a failure
        // drops it too.
        if (found != targets[0]) {
            targets.push_back(found);
            written = replace_file(found, text) || write_in_place(found, text);
        }
    }
    if (!written) {
        // No earlier result may stay behind a failed write.
        for (const fs::path& t : targets) DropResultFile(t);
        DBG_LOG("result.txt cannot be written: %s", targets[0].c_str());
    }

    // For example, VID 0x1234 and PID 0xABCD give 0x1234ABCD.
    const uint32_t vidpid = uint32_t(device.VID) << 16 | device.PID;
    // SUB keeps only its low 16 bits: SUB 0x12345678 with BCD 0x0100 gives 0x56780100.
    const uint32_t bcdsub = (device.SUB & 0xFFFFu) << 16 | device.BCD;
    result_file.Write(vidpid, bcdsub, "", device.Manufacturer, device.Serial, code, code_text, std::nullopt,
                      true);
}

}  // namespace tarnwick
