// A file's version information as read from disk: read_version_info and
// GetFileVersionNumbers over a file that is either arbitrary bytes or a
// program image whose appended resources hold the input as its version
// record.
//
// Input: a control byte (bit 0: the rest is the record text of a built
// file, else the whole file; bit 1: the built file also holds a record of
// another language, byte 1, with the text reversed), then the bytes.
//
// Checks: a built file reads as its record text parses (the record of
// language 0x400 wins over another); GetFileVersionNumbers gives the same
// fixed file version, or 0 with its outputs untouched when there is none;
// a file of arbitrary bytes has version information only when it ends in
// the resource trailer's magic.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "resources/resources.h"
#include "utilities.h"
#include "version/version.h"

namespace fs = std::filesystem;
using zelm::version::VersionInfo;

namespace {

bool same(const std::optional<VersionInfo>& a, const std::optional<VersionInfo>& b) {
    if (a.has_value() != b.has_value()) return false;
    return !a || (a->file_version == b->file_version && a->product_version == b->product_version &&
                  a->strings == b->strings);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const fs::path& dir = fuzzfolder::Folder("version_info");
    const fs::path file = dir / "program";
    const bool built = data[0] & 1;
    const std::vector<uint8_t> bytes(data + 1, data + size);
    std::optional<VersionInfo> expected;
    if (built) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << "\x7f"
                                                                   "ELF program image";
        auto update = zelm::res::ResourceUpdate::begin(file);
        if (!update || !update->put(zelm::res::RT_VERSION, 1, zelm::res::kDefaultLanguage, bytes))
            std::abort();
        const uint16_t other = data[1] == 0 ? 0x409 : data[1];
        if (data[0] & 2) {
            const std::vector<uint8_t> reversed(bytes.rbegin(), bytes.rend());
            if (!update->put(zelm::res::RT_VERSION, 1, other, reversed)) std::abort();
        }
        if (!update->commit()) std::abort();
        expected = zelm::version::parse_version_record(bytes);
    } else {
        std::ofstream(file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    const auto info = zelm::version::read_version_info(file);
    if (built && !same(info, expected)) std::abort();
    if (!built && info &&
        (bytes.size() < zelm::res::kTrailerSize ||
         std::memcmp(bytes.data() + bytes.size() - 8, "ZELMRSRC", 8) != 0))
        std::abort();

    uint32_t minor = 0xAAAA5555, build = 0xAAAA5555, revision = 0xAAAA5555;
    const int got = GetFileVersionNumbers(file, minor, build, revision);
    if (got != (info ? 1 : 0)) std::abort();
    if (info) {
        if (GetFileVersionMajor() != info->file_version[0] || minor != info->file_version[1] ||
            build != info->file_version[2] || revision != info->file_version[3])
            std::abort();
    } else if (minor != 0xAAAA5555 || build != 0xAAAA5555 || revision != 0xAAAA5555) {
        std::abort();
    }
    return 0;
}
