/*
 * Turns the Key=Value text of a file's version record into a VersionInfo and answers
 * VerQueryValue-style path lookups over it. read_version_info takes resource 1 of type RT_VERSION
 * from the file and passes its bytes to parse_version_record. The parser splits the text into
 * lines and trims them, sends the two Fixed keys through parse_four and stores every other key in
 * the strings map. query_value reads only that map, and its Translation entry both answers the
 * translation query and chooses which string block path is accepted.
 */
#include "version.h"

#include <charconv>
#include <string_view>

#include "resources/resources.h"

namespace zelm::version {

namespace {

// Strips spaces and tabs at both ends and a trailing carriage return, so CRLF lines parse like LF
// ones.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool parse_four(std::string_view s, std::array<uint16_t, 4>& out) {
    for (size_t i = 0; i < 4; ++i) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
        // end == s.data() catches an empty or non-digit field such as "1..2.3"; from_chars also
        // refuses a sign for this unsigned type.
        if (ec != std::errc() || end == s.data() || value > 0xFFFF) return false;
        out[i] = static_cast<uint16_t>(value);
        s.remove_prefix(static_cast<size_t>(end - s.data()));
        if (i < 3) {
            if (s.empty() || s.front() != '.') return false;
            s.remove_prefix(1);
        }
    }
    return s.empty();
}

}  // namespace

std::optional<VersionInfo> parse_version_record(std::span<const uint8_t> bytes) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    VersionInfo info;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = trim(text.substr(0, end));
        // Drops the line and its newline; a last line without a newline empties text and ends the
        // loop.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t eq = line.find('=');
        // Blank lines and lines without '=' are skipped; splitting at the first '=' lets a value
        // contain '=' itself.
        if (line.empty() || eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (key == "FixedFileVersion") {
            // One malformed Fixed line rejects the whole record; a repeated valid one overwrites
            // the earlier numbers.
            if (!parse_four(value, info.file_version)) return std::nullopt;
        } else if (key == "FixedProductVersion") {
            if (!parse_four(value, info.product_version)) return std::nullopt;
        } else {
            // When a key repeats, emplace keeps the first value.
            info.strings.emplace(std::string(key), std::string(value));
        }
    }
    return info;
}

std::optional<VersionInfo> read_version_info(const std::filesystem::path& file) {
    auto module = zelm::res::ResourceModule::open(file);
    if (!module) return std::nullopt;
    auto record = module->find(zelm::res::RT_VERSION, 1);
    if (!record) return std::nullopt;
    return parse_version_record(*record);
}

}  // namespace zelm::version

namespace zelm::version {

namespace {

// 8 hex digits as a number; nullopt otherwise.
std::optional<uint32_t> parse_hex8(std::string_view s) {
    if (s.size() != 8) return std::nullopt;
    uint32_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<uint32_t> translation_of(const VersionInfo& info) {
    auto it = info.strings.find("Translation");
    if (it == info.strings.end()) return std::nullopt;
    return parse_hex8(it->second);
}

constexpr uint32_t kDefaultStringBlock = 0x040904B0;

}  // namespace

std::optional<std::string> query_value(const VersionInfo& info, std::string_view path) {
    if (path == "\\VarFileInfo\\Translation") {
        auto t = translation_of(info);
        if (!t) return std::nullopt;
        // A Translation of "12345678" gives language 0x1234 and code page 0x5678, returned low
        // byte first as 34 12 78 56.
        const uint16_t language = static_cast<uint16_t>(*t >> 16);
        const uint16_t code_page = static_cast<uint16_t>(*t);
        return std::string{static_cast<char>(language & 0xFF), static_cast<char>(language >> 8),
                           static_cast<char>(code_page & 0xFF), static_cast<char>(code_page >> 8)};
    }
    constexpr std::string_view kPrefix = "\\StringFileInfo\\";
    if (!path.starts_with(kPrefix)) return std::nullopt;
    path.remove_prefix(kPrefix.size());
    const size_t slash = path.find('\\');
    if (slash == std::string_view::npos) return std::nullopt;
    const auto block = parse_hex8(path.substr(0, slash));
    const std::string_view name = path.substr(slash + 1);
    // The Translation key is kept out of string lookups, so it can only be read through the
    // VarFileInfo path.
    if (!block || name.empty() || name == "Translation") return std::nullopt;
    // A record with no Translation line, or with one that is not 8 hex digits, accepts only
    // kDefaultStringBlock.
    if (*block != translation_of(info).value_or(kDefaultStringBlock)) return std::nullopt;
    auto it = info.strings.find(std::string(name));
    if (it == info.strings.end()) return std::nullopt;
    return it->second;
}

}  // namespace zelm::version
