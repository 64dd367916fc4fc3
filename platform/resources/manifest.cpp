// The manifest reader of zelm_rescat (manifest.h).
#include "resources/manifest.h"

#include <map>
#include <optional>
#include <sstream>

namespace fs = std::filesystem;

namespace zelm::res {

namespace {

// A "0x" or "0X" prefix selects base 16, which std::stoul accepts together with its prefix. The
// whole text must be consumed and fit in 32 bits, so "12a", "" and "0x100000000" all give nullopt.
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

// The RT_ names count only in the type column. A number above 0xFFFF is an error rather than a
// word, and any other text becomes a named id when ResId::named accepts it.
ResId parse_id(const std::string& s, bool is_type, size_t line) {
    if (is_type) {
        if (s == "RT_RCDATA") return RT_RCDATA;
        if (s == "RT_STRING") return RT_STRING;
        if (s == "RT_VERSION") return RT_VERSION;
    }
    if (auto n = parse_number(s)) {
        if (*n > 0xFFFF) throw ManifestError{"line " + std::to_string(line) + ": id above 0xFFFF"};
        return static_cast<uint16_t>(*n);
    }
    auto id = ResId::named(s);
    if (!id.valid()) throw ManifestError{"line " + std::to_string(line) + ": bad id " + s};
    return id;
}

std::vector<uint8_t> parse_source(const std::string& src, const fs::path& base, size_t line,
                                  const ManifestFileReader& read_file) {
    // rest(n) is the source after its n-character prefix.
    auto rest = [&](size_t prefix) { return src.substr(prefix); };
    if (src.rfind("file:", 0) == 0) {
        fs::path p = rest(5);
        // A relative path is taken from base.
        return read_file(p.is_absolute() ? p : base / p);
    }
    if (src.rfind("text:", 0) == 0) {
        auto t = rest(5);
        return std::vector<uint8_t>(t.begin(), t.end());
    }
    if (src.rfind("hex:", 0) == 0) {
        std::string digits;
        // Blanks are removed before pairing, so "hex:0a ff" gives the bytes 0x0a and 0xff.
        for (char c : rest(4))
            if (c != ' ' && c != '\t') digits.push_back(c);
        std::vector<uint8_t> out;
        if (digits.size() % 2) throw ManifestError{"line " + std::to_string(line) + ": odd hex"};
        for (size_t i = 0; i < digits.size(); i += 2) {
            // Each pair must parse whole as hex, so a pair such as "zz" is refused.
            auto v = parse_number("0x" + digits.substr(i, 2));
            if (!v) throw ManifestError{"line " + std::to_string(line) + ": bad hex"};
            out.push_back(static_cast<uint8_t>(*v));
        }
        return out;
    }
    if (src.rfind("zeros:", 0) == 0) {
        auto n = parse_number(rest(6));
        // kMaxTableSize bounds the count, so a manifest cannot ask for a larger zero-filled
        // buffer.
        if (!n || *n > kMaxTableSize) throw ManifestError{"line " + std::to_string(line) + ": bad count"};
        return std::vector<uint8_t>(*n, 0);
    }
    throw ManifestError{"line " + std::to_string(line) + ": unknown source " + src};
}

}  // namespace

std::vector<ManifestResource> read_manifest(std::istream& in, const fs::path& base,
                                            const ManifestFileReader& read_file) {
    std::vector<ManifestResource> resources;
    std::map<std::pair<uint16_t, uint16_t>, StringBlock> blocks;  // (block id, language)
    std::string text;
    // line counts from 1 and rises with each read, so every ManifestError names the manifest line.
    for (size_t line = 1; std::getline(in, text); ++line) {
        if (!text.empty() && text.back() == '\r') text.pop_back();
        std::istringstream words(text);
        std::string type_text, name_text, lang_text;
        // Blank lines and lines whose first word starts with "#" are skipped.
        if (!(words >> type_text) || type_text[0] == '#') continue;
        if (!(words >> name_text >> lang_text))
            throw ManifestError{"line " + std::to_string(line) + ": incomplete"};
        std::string source;
        // The rest of the line, after the blanks that follow the language, is the source with its
        // inner spaces kept, so "text:" may hold spaces.
        std::getline(words >> std::ws, source);
        ResId type = parse_id(type_text, true, line);
        ResId name = parse_id(name_text, false, line);
        auto lang = parse_number(lang_text);
        if (!lang || *lang > 0xFFFF) throw ManifestError{"line " + std::to_string(line) + ": bad language"};
        auto data = parse_source(source, base, line, read_file);
        if (type == ResId(RT_STRING)) {
            if (!name.is_int())
                throw ManifestError{"line " + std::to_string(line) + ": string ids are numbers"};
            // String lines are gathered per block id and language, and a repeated string id in one
            // block replaces the earlier text.
            auto& block = blocks[{string_block_id(name.int_id()), static_cast<uint16_t>(*lang)}];
            block[string_block_entry(name.int_id())] =
                utf8_to_utf16(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
            continue;
        }
        resources.push_back({type, name, static_cast<uint16_t>(*lang), std::move(data), line});
    }
    // The map yields blocks in ascending order of block id and then language, each one after every
    // line resource.
    for (const auto& [key, block] : blocks)
        resources.push_back({RT_STRING, key.first, key.second, encode_string_block(block), 0});
    return resources;
}

}  // namespace zelm::res
