// Reading a whole file into memory for the extension commands.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Files above this size are not read (no firmware or production image is
// near it).
constexpr uint64_t kWholeFileLimit = 256u << 20;

// The file's bytes; nullopt when it is no regular file (a FIFO or a device
// is not waited on), cannot be opened or read in full, or it is larger than
// kWholeFileLimit.
std::optional<std::vector<uint8_t>> read_whole_file(const char* path);
