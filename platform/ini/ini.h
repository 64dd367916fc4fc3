// platform/ini: settings files in the private-profile ("ini") format, in
// place of GetPrivateProfileInt, GetPrivateProfileString and
// WritePrivateProfileString.
//
// Reading rules (the ones the Windows profile functions follow):
// - A UTF-8 byte-order mark at the start is skipped. Lines end in "\n" or
//   "\r\n".
// - "[name]" starts a section; "key=value" lines belong to the section above
//   them; lines starting with ";" and lines without "=" are not keys.
// - Section and key names compare case-insensitively (ASCII). Only the first
//   section of a name is searched, and the first key of a name in it wins.
// - Names and values are trimmed of blanks; a value enclosed in a matching
//   pair of single or double quotes loses them.
// - A missing file, section or key, or an empty value, gives the default.
// - Integers: optional sign, then decimal digits or "0x"/"0X" and hex digits;
//   reading stops at the first other character, so text that is no number
//   reads as 0; the value wraps to 32 bits.
//
// Writing updates the first matching key in place (or adds it to the end of
// its section, or adds the section at the end of the file), keeps every
// other byte, the byte-order mark and the file's line-end style ("\r\n" for
// a new file), and replaces the file atomically (sibling temp file, then
// rename, keeping the mode).
//
// All functions are thread-safe; concurrent writers of one file: the last
// rename wins.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelm::ini {

// A parsed settings text, for reading many keys of one file.
class IniFile {
public:
    static IniFile parse(std::string_view text);
    // A missing or unreadable file gives an empty IniFile.
    static IniFile load(const std::filesystem::path& file);

    // The processed value (trimmed, quotes removed); nullopt when the key is
    // missing (an empty value is returned as "").
    std::optional<std::string> find(std::string_view section, std::string_view key) const;
    // GetPrivateProfileString: the value, or def when missing or empty.
    std::string get_string(std::string_view section, std::string_view key, std::string_view def) const;
    // GetPrivateProfileInt: the value read as an integer, or def when missing
    // or empty.
    int32_t get_int(std::string_view section, std::string_view key, int32_t def) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> keys;
    };
    std::vector<Section> sections_;
};

// Integer reading of a value, as above.
int32_t parse_int(std::string_view value);

// One-shot readers of a file.
std::string get_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                       std::string_view def);
int32_t get_int(const std::filesystem::path& file, std::string_view section, std::string_view key,
                int32_t def);

// The text with section/key set to value, as a write would leave the file.
// nullopt when the section or key is empty or holds a line break, the
// section holds "]", the key holds "=" or starts with "[" or ";", or the
// value holds a line break.
std::optional<std::string> set_value(std::string_view text, std::string_view section, std::string_view key,
                                     std::string_view value);

// WritePrivateProfileString: sets the key in the file (creating the file
// when it does not exist). False when the arguments are refused (as
// set_value), the file cannot be read, or the new file cannot be written;
// the file is then unchanged.
bool write_string(const std::filesystem::path& file, std::string_view section, std::string_view key,
                  std::string_view value);

}  // namespace zelm::ini
