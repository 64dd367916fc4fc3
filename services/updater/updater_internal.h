// What the updater files share among themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "services.h"
#include "system/leftovers.h"

// The private folder that LaunchUpdater writes upd.exe into, in the folder
// UpdaterTempFolder gives: "tarnwick-upd-XXXXXX". Like the info files there,
// "<GUID>-XXXXXX.dat" (and ".txt"), it is locked from its making: by this
// process until the updater starts, then by the updater, which inherits the
// lock, until it ends (system/leftovers.h).
inline constexpr zelm::sys::LeftoverName kUpdaterFolderName{"tarnwick-upd-", 6, ""};

// The folder that the updater's files go into in place of the temp folder
// (its private folder, the info files): the temp folder when
// zelm::process::check_folder passes it (no other account can rename what
// is made there, so the updater starts from the path that was written and
// reads the file that was written), else this user's private folder
// (zelm::instance::private_folder), with the reason written to the debug
// output. nullopt when neither is there.
std::optional<std::filesystem::path> UpdaterTempFolder();

// The installed configuration (SetUpdaterConfig).
UpdaterConfig CurrentUpdaterConfig();

// Writes all bytes to a new or truncated file (no link followed) with the
// given mode; on failure a partly written file is removed. False on any
// failure.
bool WriteWholeFile(const std::filesystem::path& file, std::span<const uint8_t> bytes, unsigned mode = 0600);
