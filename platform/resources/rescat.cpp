// zelm_rescat: the build step that writes resources into a linked program
// or shared object, and lists them.
//
//   zelm_rescat append <file> <manifest> [--base <dir>] [--version-record <file>]
//       Replaces all resources of <file> with those of the manifest (and the
//       version record as RT_VERSION 1, language 0x400).
//   zelm_rescat list <file>
//       Prints "type name language size" per resource, in enumeration order.
//
// Manifest: one resource per line, "#" starts a comment line:
//   <type> <name> <language> <source>
//   type      RT_RCDATA, RT_STRING, RT_VERSION, a number, or a word (a string type)
//   name      a number or a word; for RT_STRING the string id (lines are
//             gathered into string-table blocks)
//   language  decimal or 0x-prefixed hex
//   source    file:<path>   the file's bytes (relative paths from --base)
//             text:<text>   the rest of the line, UTF-8
//             hex:<digits>  bytes in hex, blanks allowed
//             zeros:<n>     n zero bytes
#include "resources/resources.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;
using namespace zelm::res;

namespace {

struct Failure {
    std::string text;
};

std::optional<uint32_t> parse_number(const std::string& s) {
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    unsigned long v = 0;
    try {
        v = std::stoul(s, &used, s.rfind("0x", 0) == 0 || s.rfind("0X", 0) == 0 ? 16 : 10);
    } catch (...) {
        return std::nullopt;
    }
    if (used != s.size() || v > 0xFFFFFFFFul) return std::nullopt;
    return static_cast<uint32_t>(v);
}

ResId parse_id(const std::string& s, bool is_type, size_t line) {
    if (is_type) {
        if (s == "RT_RCDATA") return RT_RCDATA;
        if (s == "RT_STRING") return RT_STRING;
        if (s == "RT_VERSION") return RT_VERSION;
    }
    if (auto n = parse_number(s)) {
        if (*n > 0xFFFF) throw Failure{"line " + std::to_string(line) + ": id above 0xFFFF"};
        return static_cast<uint16_t>(*n);
    }
    auto id = ResId::named(s);
    if (!id.valid()) throw Failure{"line " + std::to_string(line) + ": bad id " + s};
    return id;
}

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure{"cannot read " + path.string()};
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> parse_source(const std::string& src, const fs::path& base, size_t line) {
    auto rest = [&](size_t prefix) { return src.substr(prefix); };
    if (src.rfind("file:", 0) == 0) {
        fs::path p = rest(5);
        return read_file(p.is_absolute() ? p : base / p);
    }
    if (src.rfind("text:", 0) == 0) {
        auto t = rest(5);
        return std::vector<uint8_t>(t.begin(), t.end());
    }
    if (src.rfind("hex:", 0) == 0) {
        std::string digits;
        for (char c : rest(4))
            if (c != ' ' && c != '\t') digits.push_back(c);
        std::vector<uint8_t> out;
        if (digits.size() % 2) throw Failure{"line " + std::to_string(line) + ": odd hex"};
        for (size_t i = 0; i < digits.size(); i += 2) {
            auto v = parse_number("0x" + digits.substr(i, 2));
            if (!v) throw Failure{"line " + std::to_string(line) + ": bad hex"};
            out.push_back(static_cast<uint8_t>(*v));
        }
        return out;
    }
    if (src.rfind("zeros:", 0) == 0) {
        auto n = parse_number(rest(6));
        if (!n || *n > kMaxTableSize) throw Failure{"line " + std::to_string(line) + ": bad count"};
        return std::vector<uint8_t>(*n, 0);
    }
    throw Failure{"line " + std::to_string(line) + ": unknown source " + src};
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
    std::map<std::pair<uint16_t, uint16_t>, StringBlock> blocks;  // (block id, language)
    std::string text;
    for (size_t line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream words(text);
        std::string type_text, name_text, lang_text;
        if (!(words >> type_text) || type_text[0] == '#') continue;
        if (!(words >> name_text >> lang_text)) throw Failure{"line " + std::to_string(line) + ": incomplete"};
        std::string source;
        std::getline(words >> std::ws, source);
        ResId type = parse_id(type_text, true, line);
        ResId name = parse_id(name_text, false, line);
        auto lang = parse_number(lang_text);
        if (!lang || *lang > 0xFFFF) throw Failure{"line " + std::to_string(line) + ": bad language"};
        auto data = parse_source(source, base, line);
        if (type == ResId(RT_STRING)) {
            if (!name.is_int()) throw Failure{"line " + std::to_string(line) + ": string ids are numbers"};
            auto& block = blocks[{string_block_id(name.int_id()), static_cast<uint16_t>(*lang)}];
            block[string_block_entry(name.int_id())] =
                utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            continue;
        }
        if (!update->put(type, name, static_cast<uint16_t>(*lang), data))
            throw Failure{"line " + std::to_string(line) + ": cannot add the resource"};
    }
    for (const auto& [key, block] : blocks)
        update->put(RT_STRING, key.first, key.second, encode_string_block(block));
    if (version_record) update->put(RT_VERSION, 1, kDefaultLanguage, read_file(*version_record));
    if (!update->commit(&err)) throw Failure{file.string() + ": " + to_string(err)};
    return 0;
}

int list(const fs::path& file) {
    ResError err = ResError::None;
    auto module = ResourceModule::open(file, &err);
    if (!module) throw Failure{file.string() + ": " + to_string(err)};
    for (const auto& e : module->table().entries())
        std::cout << e.type.to_text() << ' ' << e.name.to_text() << " 0x" << std::hex
                  << e.language << std::dec << ' ' << e.data.size() << '\n';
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
                if (args[i] == "--base") base = args[i + 1];
                else if (args[i] == "--version-record") version = args[i + 1];
                else throw Failure{"unknown option " + args[i]};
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
