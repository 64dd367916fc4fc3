#include "version.h"

#include <charconv>
#include <string_view>

#include "resources/resources.h"

namespace zelm::version {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

bool parse_four(std::string_view s, std::array<uint16_t, 4>& out) {
    for (size_t i = 0; i < 4; ++i) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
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
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const size_t eq = line.find('=');
        if (line.empty() || eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (key == "FixedFileVersion") {
            if (!parse_four(value, info.file_version)) return std::nullopt;
        } else if (key == "FixedProductVersion") {
            if (!parse_four(value, info.product_version)) return std::nullopt;
        } else {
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
