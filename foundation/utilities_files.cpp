// File helpers: camera library extraction, folder listing, file version numbers.
#include "utilities.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <stdexcept>

#include "resources/resources.h"
#include "system/file_io.h"
#include "system/file_trust.h"
#include "system/hook.h"
#include "system/unique_fd.h"
#include "version/version.h"

namespace {

// RCDATA 146 of the running program's appended resources.
std::optional<std::vector<uint8_t>> read_own_camera_dll() {
    const auto self = zelm::res::ResourceModule::self();
    if (!self) return std::nullopt;
    const auto bytes = self->find(zelm::res::RT_RCDATA, kCameraDllResourceId);
    if (!bytes) return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

zelm::sys::HookSlot<CameraDllReader>& camera_dll_reader() {
    static zelm::sys::HookSlot<CameraDllReader> slot{read_own_camera_dll};
    return slot;
}

// The fixed file version of the file's appended version record.
std::optional<FileVersionWords> read_version_record(const std::filesystem::path& file) {
    const auto info = zelm::version::read_version_info(file);
    if (!info) return std::nullopt;
    return FileVersionWords{info->file_version_ms(), info->file_version_ls()};
}

zelm::sys::HookSlot<FileVersionReader>& file_version_reader() {
    static zelm::sys::HookSlot<FileVersionReader> slot{read_version_record};
    return slot;
}

std::atomic<uint32_t> g_file_version_major{0};

}  // namespace

CameraDllReader SetCameraDllReader(CameraDllReader reader) {
    return camera_dll_reader().install(std::move(reader));
}

bool ExtractCameraDll(const std::filesystem::path& target) {
    const CameraDllReader reader = camera_dll_reader().get();
    if (!reader) return false;
    const std::optional<std::vector<uint8_t>> image = reader();
    if (!image || image->empty()) return false;

    // A link planted at the target is refused, never followed or replaced.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;

    // The image goes to a sibling temp file that is renamed over the target:
    // a process that has the old library mapped keeps its file intact, and
    // a failed write leaves the old file in place.
    std::string temp = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    zelm::sys::UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0) return false;
    const bool written =
        zelm::sys::write_all(fd.get(), image->data(), image->size()) && ::fchmod(fd.get(), 0700) == 0;
    if (!fd.reset() || !written || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

zelm::sys::UniqueFd ExtractCameraDllToUnnamedFile() {
    const CameraDllReader reader = camera_dll_reader().get();
    if (!reader) return {};
    const std::optional<std::vector<uint8_t>> image = reader();
    if (!image || image->empty()) return {};
    zelm::sys::UniqueFd written = zelm::sys::anonymous_file("QuorvaneCamera.dll");
    if (!written || !zelm::sys::write_all(written.get(), image->data(), image->size())) return {};
    // Only a read-only descriptor is kept: nothing of this process writes
    // into the library once it may be loaded.
    return zelm::sys::UniqueFd(
        ::open(zelm::sys::descriptor_path(written.get()).c_str(), O_RDONLY | O_CLOEXEC));
}

std::string MakeSearchPattern(const std::string& folder) { return folder + "/*"; }

std::vector<std::string> ListSubFolders(const std::filesystem::path& folder) {
    // directory_iterator never yields "." or "..".
    std::vector<std::string> names;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    const std::filesystem::directory_iterator end;
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) names.push_back(it->path().filename().string());
    }
    if (ec) throw std::runtime_error("Invalid handle value! Please check your path...");
    return names;
}

FileVersionReader SetFileVersionReader(FileVersionReader reader) {
    return file_version_reader().install(std::move(reader));
}

int GetFileVersionNumbers(const std::filesystem::path& file, uint32_t& minor, uint32_t& build,
                          uint32_t& revision) {
    const FileVersionReader reader = file_version_reader().get();
    if (!reader) return 0;
    const std::optional<FileVersionWords> version = reader(file);
    if (!version) return 0;
    g_file_version_major = version->ms >> 16;
    minor = version->ms & 0xFFFF;
    build = version->ls >> 16;
    revision = version->ls & 0xFFFF;
    return 1;
}

uint32_t GetFileVersionMajor() { return g_file_version_major.load(); }
