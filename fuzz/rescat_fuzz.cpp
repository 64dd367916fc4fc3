// The build tool zelm_rescat run as the build runs it: "append" of a
// manifest into a program file, then "list" of the file.
//
// Input: a control byte (bit 0: the program already carries resources,
// which append replaces; bit 1: a version record is added; bit 2: an
// unknown option follows), then the manifest text. Its "file:" sources
// read the files of the harness's base folder only: a manifest naming an
// absolute path or ".." is skipped.
//
// Checks: append succeeds exactly when the manifest reads and every line's
// resource can be stored, and the file then holds those resources (later
// lines replacing earlier ones, the version record last; only regular
// files are read) after its
// untouched image; a failed append leaves the file byte for byte as it was
// and says why on standard error; list prints one line per resource, in
// the table's order.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "resources/manifest.h"
#include "resources/resources.h"

int zelm_rescat_main(int argc, char** argv);

namespace fs = std::filesystem;
using namespace zelm::res;

namespace {

constexpr char kImage[] = "program image";

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) throw ManifestError{"no regular file " + path.string()};
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ManifestError{"cannot read " + path.string()};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Run {
    int rc = 0;
    std::string out;
    std::string err;
};

Run rescat(std::vector<std::string> args) {
    args.insert(args.begin(), "zelm_rescat");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::ostringstream out, err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    Run r;
    r.rc = zelm_rescat_main(static_cast<int>(args.size()), argv.data());
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    r.out = out.str();
    r.err = err.str();
    return r;
}

// The table append should leave: nullopt when it should fail.
std::optional<ResourceTable> expected_table(const std::string& manifest, const fs::path& base,
                                            const std::optional<fs::path>& version) {
    std::istringstream in(manifest);
    std::vector<ManifestResource> resources;
    try {
        resources = read_manifest(in, base, read_bytes);
    } catch (const ManifestError&) {
        return std::nullopt;
    }
    ResourceTable table;
    for (const auto& r : resources)
        if (!table.put(r.type, r.name, r.language, r.data) && r.line != 0) return std::nullopt;
    if (version) table.put(RT_VERSION, 1, kDefaultLanguage, read_bytes(*version));
    return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string manifest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (manifest.find("file:/") != std::string::npos || manifest.find("..") != std::string::npos) return 0;
    const uint8_t control = data[0];
    const fs::path& dir = fuzzfolder::Folder("rescat");
    const fs::path base = dir / "base";
    static const bool made = [&] {
        fs::create_directories(base);
        std::ofstream(base / "a.bin", std::ios::binary) << std::string("\x01\x02\x03\0\xFF", 5);
        std::ofstream(base / "version.txt") << "FixedFileVersion=1.2.3.4\nProductName=Tool\n";
        fs::create_directories(base / "folder");
        return true;
    }();
    (void)made;
    const fs::path program = dir / "program";
    const fs::path manifest_file = dir / "program.resources";
    std::ofstream(program, std::ios::binary | std::ios::trunc) << kImage;
    if (control & 1) {
        auto update = ResourceUpdate::begin(program);
        const std::vector<uint8_t> old{9, 9, 9};
        if (!update || !update->put(ResId::named("OLD"), 7, 0x409, old) ||
            !update->put(RT_RCDATA, 146, 0, old) || !update->commit())
            std::abort();
    }
    std::ofstream(manifest_file, std::ios::binary | std::ios::trunc) << manifest;
    const std::vector<uint8_t> before = read_bytes(program);

    std::vector<std::string> args{"append", program.string(), manifest_file.string(), "--base",
                                  base.string()};
    std::optional<fs::path> version;
    if (control & 2) {
        version = base / "version.txt";
        args.insert(args.end(), {"--version-record", version->string()});
    }
    if (control & 4) args.push_back("--unknown");
    const Run append = rescat(args);
    const auto expected =
        control & 4 ? std::optional<ResourceTable>() : expected_table(manifest, base, version);

    if (append.rc != (expected ? 0 : 1) || !append.out.empty()) std::abort();
    const std::vector<uint8_t> after = read_bytes(program);
    if (!expected) {
        if (after != before || append.err.rfind("zelm_rescat: ", 0) != 0) std::abort();
        return 0;
    }
    if (!append.err.empty() || after.size() < sizeof kImage - 1 ||
        !std::equal(kImage, kImage + sizeof kImage - 1, after.begin()))
        std::abort();
    const auto module = ResourceModule::open(program);
    if (!module) std::abort();
    const auto& got = module->table().entries();
    const auto& want = expected->entries();
    if (got.size() != want.size()) std::abort();
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i].type != want[i].type || got[i].name != want[i].name ||
            got[i].language != want[i].language || got[i].data != want[i].data)
            std::abort();

    const Run list = rescat({"list", program.string()});
    if (list.rc != 0 || !list.err.empty()) std::abort();
    std::istringstream lines(list.out);
    std::string line;
    size_t n = 0;
    while (std::getline(lines, line)) {
        if (n >= got.size()) std::abort();
        std::ostringstream want_line;
        want_line << got[n].type.to_text() << ' ' << got[n].name.to_text() << " 0x" << std::hex
                  << got[n].language << std::dec << ' ' << got[n].data.size();
        if (line != want_line.str()) std::abort();
        ++n;
    }
    if (n != got.size()) std::abort();
    return 0;
}
