#include <unistd.h>
#include <cstdlib>
#include <string>
#include <system_error>

#include "resources/resources.h"
#include "rijndael.h"
#include "system/system.h"
#include "updater_internal.h"

namespace {

constexpr size_t kUpdaterHeader = 16;  // the info-file layout's header before a marked image

std::optional<std::vector<uint8_t>> own_updater_resource() {
    auto self = zelm::res::ResourceModule::self();
    if (!self) return std::nullopt;
    auto bytes = self->find(zelm::res::RT_RCDATA, zelm::res::ResId::named("UPDATER"));
    if (!bytes) return std::nullopt;
    return std::vector<uint8_t>(bytes->begin(), bytes->end());
}

// A folder "<temp>/tarnwick-upd-XXXXXX" (mode 0700).
std::optional<std::filesystem::path> private_temp_folder() {
    std::string pattern =
        (zelm::sys::temp_dir() / (std::string(kUpdaterFolderName.prefix) + "XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return std::nullopt;
    return std::filesystem::path(pattern);
}

}  // namespace

std::optional<std::vector<uint8_t>> ExtractEmbeddedUpdater() {
    const auto config = CurrentUpdaterConfig();
    auto image = config.embedded_updater ? config.embedded_updater() : own_updater_resource();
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
    if (FindEncryptMarker(program) >= 0 && program.size() >= kUpdaterHeader)
        program = program.subspan(kUpdaterHeader);

    const auto folder = private_temp_folder();
    if (!folder) return LaunchOutcome::WriteFailed;
    const auto exe = *folder / "upd.exe";
    if (!WriteWholeFile(exe, program, 0700)) {
        std::error_code ec;
        std::filesystem::remove(*folder, ec);
        return LaunchOutcome::WriteFailed;
    }
    auto child = zelm::process::spawn(exe, {"-f" + info_file.string()});
    if (!child) {
        std::error_code ec;
        std::filesystem::remove(exe, ec);
        std::filesystem::remove(*folder, ec);
        return LaunchOutcome::StartFailed;
    }
    state.updater = std::move(child);
    zelm::sys::sleep_ms(CurrentUpdaterConfig().launch_pause_ms);
    return LaunchOutcome::Started;
}
