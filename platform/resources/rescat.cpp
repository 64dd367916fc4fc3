// zelm_rescat: the build step that writes resources into a linked program
// or shared object, and lists them.
//
//   zelm_rescat append <file> <manifest> [--base <dir>] [--version-record <file>]
//       Replaces all resources of <file> with those of the manifest (and the
//       version record as RT_VERSION 1, language 0x400).
//   zelm_rescat list <file>
//       Prints "type name language size" per resource, in enumeration order.
//
// Manifest: platform/resources/manifest.h.
#include "resources/manifest.h"
#include "resources/resources.h"

#include <cstdio>
#include <fstream>
#include <iostream>

namespace fs = std::filesystem;
using namespace zelm::res;

namespace {

struct Failure {
    std::string text;
};

// A regular file only: a folder cannot be read (its stream throws) and a
// FIFO or device might never end.
std::vector<uint8_t> read_file(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw Failure{"cannot read " + path.string() + ": no regular file"};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path.string()};
    try {
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        throw Failure{"cannot read " + path.string()};
    }
}

int append(const fs::path& file, const fs::path& manifest, const fs::path& base,
           const std::optional<fs::path>& version_record) {
    ResError err = ResError::None;
    auto update = ResourceUpdate::begin(file, &err);
    if (!update) throw Failure{file.string() + ": " + to_string(err)};
    for (const auto& e : std::vector<ResourceEntry>(update->table().entries()))
        update->remove(e.type, e.name, e.language);

    std::ifstream in(manifest);
    if (!in) throw Failure{"cannot read " + manifest.string()};
    std::vector<ManifestResource> resources;
    try {
        resources = read_manifest(in, base, [](const fs::path& path) {
            try {
                return read_file(path);
            } catch (const Failure& f) {
                throw ManifestError{f.text};
            }
        });
    } catch (const ManifestError& e) {
        throw Failure{e.text};
    }
    for (const auto& r : resources) {
        if (!update->put(r.type, r.name, r.language, r.data) && r.line != 0)
            throw Failure{"line " + std::to_string(r.line) + ": cannot add the resource"};
    }
    if (version_record) update->put(RT_VERSION, 1, kDefaultLanguage, read_file(*version_record));
    if (!update->commit(&err)) throw Failure{file.string() + ": " + to_string(err)};
    return 0;
}

int list(const fs::path& file) {
    ResError err = ResError::None;
    auto module = ResourceModule::open(file, &err);
    if (!module) throw Failure{file.string() + ": " + to_string(err)};
    for (const auto& e : module->table().entries())
        std::cout << e.type.to_text() << ' ' << e.name.to_text() << " 0x" << std::hex << e.language
                  << std::dec << ' ' << e.data.size() << '\n';
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 2 && args[0] == "list") return list(args[1]);
        if (args.size() >= 3 && args[0] == "append") {
            fs::path base = fs::path(args[2]).parent_path();
            std::optional<fs::path> version;
            for (size_t i = 3; i < args.size(); i += 2) {
                if (i + 1 >= args.size()) throw Failure{"missing value for " + args[i]};
                if (args[i] == "--base")
                    base = args[i + 1];
                else if (args[i] == "--version-record")
                    version = args[i + 1];
                else
                    throw Failure{"unknown option " + args[i]};
            }
            return append(args[1], args[2], base, version);
        }
        std::cerr << "usage: zelm_rescat append <file> <manifest> [--base <dir>] "
                     "[--version-record <file>]\n       zelm_rescat list <file>\n";
        return 2;
    } catch (const Failure& f) {
        std::cerr << "zelm_rescat: " << f.text << '\n';
        return 1;
    }
}
