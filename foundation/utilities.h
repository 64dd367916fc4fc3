// Small shared helpers: the camera library extraction, text conversion, hex
// parsers, GUID text, string splitting, folder listing, file version numbers
// and the printf-style debug print. Text is UTF-8 throughout.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "system/unique_fd.h"

// --- Camera access library extraction -------------------------------------

// Resource id (RCDATA) under which the program carries the camera library.
inline constexpr uint16_t kCameraDllResourceId = 146;

// Supplies the bytes of the program's RCDATA 146, or nullopt when the program
// has no such resource or it cannot be read.
using CameraDllReader = std::function<std::optional<std::vector<uint8_t>>()>;

// Installs the process-wide reader that ExtractCameraDll uses; returns the
// previous one. The default reads RCDATA 146 from the resources appended to
// the running program (platform/resources). An empty reader means "no
// resource" (extraction fails).
CameraDllReader SetCameraDllReader(CameraDllReader reader);

// Writes the camera library image to `target`, created anew: written to a
// sibling temp file and renamed over an existing file, so a process that
// has the old file loaded keeps it intact (a symbolic link there is
// refused). False when the resource is missing or empty, or the file cannot
// be created or fully written; the target is then as it was.
bool ExtractCameraDll(const std::filesystem::path& target);

// Writes the camera library image to a new unnamed file
// (zelm::sys::anonymous_file) and returns a read-only descriptor of it, for a
// load through zelm::sys::descriptor_path: no other process can reach or
// replace the file, and nothing of it stays once the descriptor is closed.
// An empty descriptor when the resource is missing or empty, or the file
// cannot be made or fully written.
zelm::sys::UniqueFd ExtractCameraDllToUnnamedFile();

// --- Text ------------------------------------------------------------------

// UTF-8 form of a wide (UTF-32) text; null gives "". Code points that are not
// Unicode scalar values become U+FFFD.
std::string WideToAnsiString(const wchar_t* text);
std::string WideToAnsiString(std::wstring_view text);

// Up to 8 hex digits, right-aligned; a blank counts as the digit 0.
// Returns the value (0 for an empty text), 0x10000 when the text has more
// than 8 characters, 0x10001 when a character is neither a hex digit nor a
// blank. Both error values lie above every 16-bit value.
int64_t ParseHex16(std::string_view text);

// Hex digits after an optional 0x/0X prefix up to the first non-hex
// character; only the last eight digits count. "" or "0x" gives 0.
uint32_t ParseHexString(std::string_view text);

// A fresh random GUID as 36 lower-case characters in 8-4-4-4-12 groups,
// no braces. The text is also sent to the debug output (twice).
std::string NewGuidString();

// Splits at every occurrence of the whole delimiter. "a,,b" gives a, "", b;
// "a,b," ends with one empty element; "" gives no elements.
// Throws std::invalid_argument for an empty delimiter.
std::vector<std::string> SplitString(std::string_view text, std::string_view delimiter);

// Number of characters (UTF-8 code points) of a text: every byte that is not
// a continuation byte starts one.
size_t CountChars(std::string_view text);

// Text cut to at most `chars` characters (UTF-8 code points) / `bytes`
// bytes, never inside a character.
std::string CutToChars(std::string text, size_t chars);
std::string CutToBytes(std::string text, size_t bytes);

// --- Files and folders -----------------------------------------------------

// The folder followed by the separator and "*", the pattern of a folder search.
std::string MakeSearchPattern(const std::string& folder);

// Names of the sub-folders of `folder` (symbolic links to folders count), in
// the order the system lists them; "." and ".." are never included.
// Throws std::runtime_error("Invalid handle value! Please check your path...")
// when the folder cannot be listed.
std::vector<std::string> ListSubFolders(const std::filesystem::path& folder);

// The fixed file version of a file as two 32-bit words, as a version record
// holds it: ms = major << 16 | minor, ls = build << 16 | revision.
struct FileVersionWords {
    uint32_t ms = 0;
    uint32_t ls = 0;
};

// Reads the version record of a file; nullopt when it has none.
using FileVersionReader = std::function<std::optional<FileVersionWords>(const std::filesystem::path&)>;

// Installs the process-wide version reader; returns the previous one. An
// empty reader finds no version in any file.
FileVersionReader SetFileVersionReader(FileVersionReader reader);

// Reads the file's version: minor, build and revision go to the out values,
// the major number to the process-wide value of GetFileVersionMajor().
// Returns 1 when read; 0 (nothing changed) when the file has no version.
int GetFileVersionNumbers(const std::filesystem::path& file, uint32_t& minor, uint32_t& build,
                          uint32_t& revision);

// The major number of the last version GetFileVersionNumbers read (0 before).
uint32_t GetFileVersionMajor();

// --- Debug print -----------------------------------------------------------

// printf-style formatting; the text goes as one UTF-8 write to standard
// output (zelm::sys::console_output) with nothing added. Wide texts are
// converted with WideToAnsiString and passed with %s.
void DebugPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
