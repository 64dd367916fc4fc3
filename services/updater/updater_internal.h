// What the updater files share among themselves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "services.h"
#include "system/leftovers.h"

// The private folder that LaunchUpdater writes upd.exe into, in the temp
// folder: "tarnwick-upd-XXXXXX". Like the info files in the temp folder,
// "<GUID>-XXXXXX.dat" (and ".txt"), it is locked from its making: by this
// process until the updater starts, then by the updater, which inherits the
// lock, until it ends (system/leftovers.h).
inline constexpr zelm::sys::LeftoverName kUpdaterFolderName{"tarnwick-upd-", 6, ""};

// The installed configuration (SetUpdaterConfig).
UpdaterConfig CurrentUpdaterConfig();

// Writes all bytes to a new or truncated file (no link followed) with the
// given mode; on failure a partly written file is removed. False on any
// failure.
bool WriteWholeFile(const std::filesystem::path& file, std::span<const uint8_t> bytes, unsigned mode = 0600);
