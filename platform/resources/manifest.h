// The resource manifest of zelm_rescat: the text that lists the resources
// the build writes into a program file.
//
// One resource per line; "#" starts a comment line; a line ending in CR LF
// counts without its CR:
//   <type> <name> <language> <source>
//   type      RT_RCDATA, RT_STRING, RT_VERSION, a number, or a word (a string type)
//   name      a number or a word; for RT_STRING the string id (lines are
//             gathered into string-table blocks)
//   language  decimal or 0x-prefixed hex
//   source    file:<path>   the file's bytes (relative paths from the base folder)
//             text:<text>   the rest of the line, UTF-8
//             hex:<digits>  bytes in hex, blanks allowed
//             zeros:<n>     n zero bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "resources/resources.h"

namespace zelm::res {

// A manifest that cannot be read; text names the line and the fault.
struct ManifestError {
    std::string text;
};

struct ManifestResource {
    ResId type;
    ResId name;
    uint16_t language = 0;
    std::vector<uint8_t> data;
    size_t line = 0;  // the manifest line; 0 for a gathered string-table block
};

// The bytes of a file named by a "file:" source; throws ManifestError when
// it cannot be read.
using ManifestFileReader = std::function<std::vector<uint8_t>(const std::filesystem::path&)>;

// The resources of a manifest, in line order, followed by the string-table
// blocks gathered from its RT_STRING lines in (block id, language) order.
// Throws ManifestError for a line that cannot be read.
std::vector<ManifestResource> read_manifest(std::istream& in, const std::filesystem::path& base,
                                            const ManifestFileReader& read_file);

}  // namespace zelm::res
