// The package's built-in settings: the deciphered text laid over the loaded
// settings through a temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>

namespace tarnwick {

// Writes `text` to a new unnamed temporary file (zelm::sys::anonymous_file)
// and calls read() with the path by which this process reaches that file
// through the descriptor that wrote it ("/proc/self/fd/N"): no other process
// can reach or replace it, and nothing of it stays once this returns. False
// (read not called) when the file cannot be made or written whole.
bool ReadThroughTempFile(std::span<const uint8_t> text,
                         const std::function<void(const std::filesystem::path&)>& read);

}  // namespace tarnwick
