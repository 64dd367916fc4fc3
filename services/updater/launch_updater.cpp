/*
 * Starts the updater carried by the program. The enciphered image comes from the configured source
 * or from the program's own resource, and is deciphered with the shared key. A leading info-file
 * header is stripped when the marker is present. upd.exe is written into a freshly made locked
 * 0700 folder, under the temp folder when check_folder accepts it, else under the private folder.
 * The updater is spawned with that folder's lock descriptor and any matching info-file locks
 * inherited. On any failure the folder is removed again. On success the child is kept in
 * state.updater and the call pauses before returning.
 */
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "instance/instance.h"
#include "process/process.h"
#include "resources/resources.h"
#include "rijndael.h"
#include "system/leftovers.h"
#include "system/system.h"
#include "updater_internal.h"

namespace {

constexpr size_t kUpdaterHeader = 16;  // the info-file layout's header before a marked image

// Gives nullopt when the module or its "UPDATER" resource cannot be found. The bytes are copied so
// the caller can decipher them in place.
std::optional<std::vector<uint8_t>> own_updater_resource() {
    auto self = zelm::res::ResourceModule::self();
    if (!self) return std::nullopt;
    auto bytes = self->find(zelm::res::RT_RCDATA, zelm::res::ResId::named("UPDATER"));
    if (!bytes) return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

}  // namespace

// The reason given is the refusal text when check_folder supplied one, else the message for its
// error number. When the private folder cannot be had either, nullopt is returned and
// LaunchUpdater reports WriteFailed.
std::optional<std::filesystem::path> UpdaterTempFolder() {
    const std::filesystem::path temp = zelm::sys::temp_dir();
    const zelm::process::CheckedPath checked = zelm::process::check_folder(temp);
    if (checked) return checked.path;
    const std::string why =
        checked.refused.empty() ? std::generic_category().message(checked.error) : checked.refused;
    std::string refused;
    auto own = zelm::instance::private_folder(&refused);
    zelm::sys::debug_output("tarnwick: the updater is not written to the temp folder " + temp.string() +
                            ": " + why + (own ? "; using " + own->string() : "; " + refused) + "\n");
    return own;
}

std::optional<std::vector<uint8_t>> ExtractEmbeddedUpdater() {
    const auto config = CurrentUpdaterConfig();
    auto image = config.embedded_updater ? config.embedded_updater() : own_updater_resource();
    // An image whose size is not whole blocks, for example 100 bytes, is treated the same as no
    // updater.
    if (!image || image->empty() || image->size() % CRijndael::kBlockSize != 0) return std::nullopt;
    CRijndael cipher;
    if (!cipher.ExpandDecryptKey(kSharedCipherKey) ||
        !cipher.DecryptCbc(*image, *image, image->size() / CRijndael::kBlockSize))
        return std::nullopt;
    return image;
}

LaunchOutcome LaunchUpdater(ServiceState& state, const std::filesystem::path& info_file) {
    const auto image = ExtractEmbeddedUpdater();
    if (!image) return LaunchOutcome::NoUpdater;
    std::span<const uint8_t> program(*image);
    // The marker search runs on the deciphered image. An image that starts like an info-file
    // layout loses its first 16 bytes before being written.
    if (FindEncryptMarker(program) >= 0 && program.size() >= kUpdaterHeader)
        program = program.subspan(kUpdaterHeader);

    // "<parent>/tarnwick-upd-XXXXXX" (0700), locked from here on.
    const auto parent = UpdaterTempFolder();
    if (!parent) return LaunchOutcome::WriteFailed;
    auto folder = zelm::sys::make_locked_folder(*parent, kUpdaterFolderName);
    if (!folder) return LaunchOutcome::WriteFailed;
    const auto exe = folder->path / "upd.exe";
    // Mode 0700 lets only the owner run the file. A failed write removes the new folder through
    // its locked descriptor.
    if (!WriteWholeFile(exe, program, 0700)) {
        zelm::sys::remove_folder_with_files(folder->fd.get(), folder->path);
        return LaunchOutcome::WriteFailed;
    }
    // The updater holds the locks of its folder and of its info file until
    // it ends; this process's descriptors close on return.
    std::vector<zelm::sys::UniqueFd> file_locks;
    // Info-file locks move to the child only for the file of the latest WriteUpdaterXml. For any
    // other path they stay in the state.
    if (!info_file.empty() && info_file == state.updater_info_path)
        file_locks = std::move(state.updater_file_locks);
    zelm::process::SpawnOptions options;
    options.inherit_fds.push_back(folder->fd.get());
    for (const auto& lock : file_locks) options.inherit_fds.push_back(lock.get());
    std::string refused;
    auto child = zelm::process::spawn_checked(exe, {"-f" + info_file.string()}, options, nullptr, &refused);
    // An empty refused text means the spawn failed without a refusal reason, so nothing is logged.
    if (!child) {
        if (!refused.empty())
            zelm::sys::debug_output("tarnwick: the updater is not started: " + refused + "\n");
        zelm::sys::remove_folder_with_files(folder->fd.get(), folder->path);
        return LaunchOutcome::StartFailed;
    }
    state.updater = std::move(child);
    // The pause blocks the calling dialog thread for launch_pause_ms after the child is recorded.
    zelm::sys::sleep_ms(CurrentUpdaterConfig().launch_pause_ms);
    return LaunchOutcome::Started;
}
