/*
 * Reads strings from this program's version record, or from an installed FileVersionSource, and
 * caches three of them. One mutex guards both the source and the caches. The source is copied out
 * under the lock, so the record is read and parsed without the lock held. SetFileVersionSource
 * swaps the source and clears every cache. ResetFileVersionCaches only clears the caches, so the
 * next getter call reads again.
 */
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include "resources/resources.h"
#include "services.h"
#include "utilities.h"

namespace {

struct VersionCaches {
    std::mutex mutex;
    FileVersionSource source;
    std::string file_version;
    std::string product_version;
    std::string original_filename;
};

VersionCaches& caches() {
    static VersionCaches c;
    return c;
}

// Takes the version record with id 1 from this program's own resources. Returns nullopt when the
// module or the record is not found.
std::optional<zelm::version::VersionInfo> read_own_record() {
    auto self = zelm::res::ResourceModule::self();
    if (!self) return std::nullopt;
    auto record = self->find(zelm::res::RT_VERSION, 1);
    if (!record) return std::nullopt;
    return zelm::version::parse_version_record(*record);
}

// The value at the path that the Translation entry (or the user's
// language) gives; empty when the record or the value is missing.
std::string read_value(std::string_view name) {
    FileVersionSource source;
    {
        std::lock_guard lock(caches().mutex);
        source = caches().source;
    }
    const auto info = source.read ? source.read() : read_own_record();
    if (!info) return {};
    std::string path;
    const auto translation = zelm::version::query_value(*info, "\\VarFileInfo\\Translation");
    // Translation holds a 16-bit language and a 16-bit code page. For example, bytes 09 04 B0 04
    // become the path "\StringFileInfo\040904B0\<name>".
    if (translation && translation->size() == 4) {
        const auto* t = reinterpret_cast<const uint8_t*>(translation->data());
        // language id and code page, each high byte first
        path = FormatWBuffer256("\\StringFileInfo\\%02X%02X%02X%02X\\%.*s", t[1], t[0], t[3], t[2],
                                static_cast<int>(name.size()), name.data());
    } else {
        // Without a four-byte Translation entry, the source's user language is paired with the
        // fixed code page 04B0.
        path = FormatWBuffer256("\\StringFileInfo\\%04X04B0\\%.*s", source.user_language,
                                static_cast<int>(name.size()), name.data());
    }
    return zelm::version::query_value(*info, path).value_or(std::string());
}

// Reads once into `cache`; an empty result is not kept.
std::string cached(std::string VersionCaches::*cache, const std::function<std::string()>& read) {
    {
        std::lock_guard lock(caches().mutex);
        // The cache is checked under the lock, but read() runs unlocked. Two threads may therefore
        // both read, and the last non-empty result is the one kept.
        if (!(caches().*cache).empty()) return caches().*cache;
    }
    std::string value = read();
    std::lock_guard lock(caches().mutex);
    // An empty value is never stored, so a missing entry is looked up again on every call.
    if (!value.empty()) caches().*cache = value;
    return value;
}

}  // namespace

FileVersionSource SetFileVersionSource(FileVersionSource source) {
    std::lock_guard lock(caches().mutex);
    auto previous = std::move(caches().source);
    caches().source = std::move(source);
    caches().file_version.clear();
    caches().product_version.clear();
    caches().original_filename.clear();
    return previous;
}

void ResetFileVersionCaches() {
    std::lock_guard lock(caches().mutex);
    caches().file_version.clear();
    caches().product_version.clear();
    caches().original_filename.clear();
}

std::string GetFileVersionString(std::string_view name) {
    // Only OriginalFilename is cached here; any other name is read anew on each call.
    if (name == "OriginalFilename")
        return cached(&VersionCaches::original_filename, [] { return read_value("OriginalFilename"); });
    return read_value(name);
}

std::string GetFileVersion() {
    return cached(&VersionCaches::file_version, [] { return read_value("FileVersion"); });
}

std::string GetProductVersion() {
    return cached(&VersionCaches::product_version, [] {
        const std::string raw = GetFileVersionString("ProductVersion");
        std::string text = NormalizeVersionString('.', raw);
        if (text.empty()) text = NormalizeVersionString(',', raw);
        return text;
    });
}

std::string GetProductVersionOfFile() { return GetProductVersion(); }

std::string NormalizeVersionString(char separator, std::string_view text) {
    const size_t first = text.find(separator);
    if (first == std::string_view::npos) return std::string(text);
    std::string out(text.substr(0, first + 1));
    for (char c : text.substr(first + 1))
        if (c != separator) out += c;
    if (!out.empty() && out.back() == separator) out.pop_back();
    return out;
}

std::string FormatWBuffer256(const char* format, ...) {
    // 256 * 4 bytes leaves room for 255 characters of up to four UTF-8 bytes each. When the output
    // is longer, n exceeds the buffer, so the length is capped at the bytes actually written.
    char buffer[256 * 4];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return {};
    // At most 255 characters (code points), cut on a character boundary.
    return CutToChars(std::string(buffer, std::min(static_cast<size_t>(n), sizeof buffer - 1)), 255);
}
