#include "results/write_result.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <vector>

#include "debug_logger.h"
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
    const fs::path temp =
        target.parent_path() / ("." + target.filename().string() + "." + zelm::sys::new_uuid());
    zelm::sys::UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0) return false;
    const bool written = write_all(fd.get(), text) && fd.reset();
    if (written && ::rename(temp.c_str(), target.c_str()) == 0) return true;
    ::unlink(temp.c_str());
    return false;
}

bool write_in_place(const fs::path& target, std::string_view text) {
    zelm::sys::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    return fd.get() >= 0 && write_all(fd.get(), text) && fd.reset();
}

// No earlier result may stay behind a failed write.
void drop_stale(const fs::path& target) {
    std::error_code ec;
    if (fs::remove(target, ec) || !fs::exists(fs::symlink_status(target, ec))) return;
    zelm::sys::UniqueFd fd(::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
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
    std::vector<fs::path> targets{workspace / "result.txt"};
    bool written = replace_file(targets[0], text) || write_in_place(targets[0], text);
    if (!written && find_file) {
        const fs::path found = find_file("result.txt", workspace.string());
        if (found != targets[0]) {
            targets.push_back(found);
            written = replace_file(found, text) || write_in_place(found, text);
        }
    }
    if (!written) {
        for (const fs::path& t : targets) drop_stale(t);
        DBG_LOG("result.txt cannot be written: %s", targets[0].c_str());
    }

    const uint32_t vidpid = uint32_t(device.VID) << 16 | device.PID;
    const uint32_t bcdsub = (device.SUB & 0xFFFFu) << 16 | device.BCD;
    result_file.Write(vidpid, bcdsub, "", device.Manufacturer, device.Serial, code, code_text, std::nullopt,
                      true);
}

void DropResult(bool output_result, const fs::path& workspace) {
    if (!output_result) return;
    const fs::path target = workspace / "result.txt";
    drop_stale(target);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(target, ec)))
        DBG_LOG("result.txt of an earlier run stays: %s", target.c_str());
}

}  // namespace tarnwick
