// The settings reader and the key writer with arbitrary texts. A key that is
// written must read back with the written value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ini/ini.h"

using namespace zelm::ini;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto ini = IniFile::parse(text);
    (void)ini.get_int("SETTING", "LogLevel", 12);
    (void)ini.get_string("CONFIG", "UpdateSNTool", "");
    (void)parse_int(text);

    // The first line names a section and a key for a write.
    size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return 0;
    std::string_view head = text.substr(0, nl);
    size_t bar = head.find('|');
    if (bar == std::string_view::npos) return 0;
    std::string_view section = head.substr(0, bar);
    std::string_view key = head.substr(bar + 1);
    std::string_view body = text.substr(nl + 1);
    auto updated = set_value(body, section, key, "v4lue");
    if (updated && IniFile::parse(*updated).find(section, key) != std::optional<std::string>("v4lue"))
        std::abort();
    return 0;
}
