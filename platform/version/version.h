// platform/version: a file's version information (GetFileVersionInfo and
// VerQueryValue in their place), read from the version record that the build
// appends to executables and shared objects (RT_VERSION 1, see
// platform/resources/resources.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zelm::version {

struct VersionInfo {
    // The four numbers of FixedFileVersion and FixedProductVersion (a.b.c.d);
    // all 0 when the record lacks the line.
    std::array<uint16_t, 4> file_version{};
    std::array<uint16_t, 4> product_version{};
    // Every other Key=Value line (FileVersion, ProductName, ...).
    std::map<std::string, std::string> strings;

    // The fixed file version as the two 32-bit words of a version block.
    uint32_t file_version_ms() const { return uint32_t(file_version[0]) << 16 | file_version[1]; }
    uint32_t file_version_ls() const { return uint32_t(file_version[2]) << 16 | file_version[3]; }
};

// Parses the record text. nullopt when a FixedFileVersion or
// FixedProductVersion line is malformed (not four numbers 0..65535).
std::optional<VersionInfo> parse_version_record(std::span<const uint8_t> text);

// The version information of a file; nullopt when the file cannot be read,
// has no version record or a malformed one.
std::optional<VersionInfo> read_version_info(const std::filesystem::path& file);

// VerQueryValue in its place, over one record:
// - "\VarFileInfo\Translation": the 4 bytes of the Translation line
//   (language id, then code page, each 16-bit little-endian); nullopt when
//   the record has no Translation line of 8 hex digits.
// - "\StringFileInfo\LLLLCCCC\Name": the string value Name, when
//   LLLLCCCC (8 hex digits, either case) names the record's string block,
//   which is its Translation, or 040904B0 for a record without one.
// nullopt for any other path or a missing value. Pure; thread-safe.
std::optional<std::string> query_value(const VersionInfo& info, std::string_view path);

}  // namespace zelm::version
