// platform/resources: named and numbered resources carried inside a program
// or shared-object file, in place of the Windows resource API (find, load,
// enumerate, begin/update/end update).
//
// This is the interface that the rest of the project uses; the Linux file
// beside it (resource_file.cpp) implements it over a resource table appended
// to the file. Every operation is mandatory; failures are reported as stated
// on each one and never end the process.
//
// File layout
// -----------
//   [image bytes, unchanged][table][trailer]
//
// ELF loaders map only the program headers' ranges, so an executable or a
// shared object with a table appended still loads and runs. All integers are
// little-endian.
//
// Trailer (kTrailerSize = 32 bytes, the last bytes of the file):
//   0  u64  table offset (= size of the image without resources)
//   8  u64  table size
//   16 u32  format version (1)
//   20 u32  reserved, 0
//   24 8    magic "ZELMRSRC"
// The trailer is valid only when table offset + table size + 32 equals the
// file size. A file without the magic has no resources (and no table).
//
// Table (at the table offset, offsets below are relative to its start):
//   0  u32  entry count n
//   4  n entries of 20 bytes:
//        0  u32  type: integer id, or the offset of a string record
//        4  u32  name: integer id, or the offset of a string record
//        8  u16  flags: bit 0 type is a string, bit 1 name is a string
//        10 u16  language
//        12 u32  data offset
//        16 u32  data size
//   then string records (u8 length 1..kMaxNameLength, that many UTF-8 bytes)
//   and resource data, at the offsets the entries give.
// Integer ids are 0..0xFFFF. String types and names are stored upper-case
// (ASCII letters), so lookups by string ignore case, as on Windows. No two
// entries share type, name and language. The entries' data sizes add up to
// at most the table size (entries never share data bytes). The whole table is
// at most kMaxTableSize bytes.
//
// Predefined types used by the project: RT_STRING (string-table blocks, see
// below), RT_RCDATA (raw data), RT_VERSION (the version record).
//
// Version record: RT_VERSION, id 1, language 0x400. UTF-8 text, one
// "Key=Value" per line, each line ending in "\n":
//   FixedFileVersion=a.b.c.d     numeric file version, four numbers 0..65535
//   FixedProductVersion=a.b.c.d  numeric product version
//   Translation=LLLLCCCC         language id and code page, 8 hex digits
//   <Name>=<text>                a string value of the version block
//                                (FileVersion, ProductVersion,
//                                OriginalFilename, ProductName, ...)
// The build step writes it (zelm_append_resources ... VERSION_RECORD).
//
// String tables: string id s lives in RT_STRING block s / 16 + 1, entry
// s % 16. A block holds 16 entries back to back, each a u16 character count
// followed by that many UTF-16LE code units (no terminator); an empty entry
// is a count of 0, so a block of 16 empty entries is 32 bytes.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/utf.h"

namespace zelm::res {

inline constexpr uint16_t RT_STRING = 6;
inline constexpr uint16_t RT_RCDATA = 10;
inline constexpr uint16_t RT_VERSION = 16;

// The language this system writes its resources with.
inline constexpr uint16_t kDefaultLanguage = 0x400;

inline constexpr size_t kTrailerSize = 32;
inline constexpr size_t kMaxNameLength = 255;
inline constexpr uint64_t kMaxTableSize = 256ull << 20;

enum class ResError {
    None,
    OpenFailed,   // the file cannot be opened or read
    Corrupt,      // the trailer or the table fails validation
    TooLarge,     // the table would exceed kMaxTableSize
    NotFound,     // no such resource
    InvalidId,    // an empty or too long string id
    WriteFailed,  // writing the new file failed; the old file is unchanged
    FileChanged,  // the file was replaced or modified since begin()
    Finished,     // the update was already committed or abandoned
};
const char* to_string(ResError e);

// A resource type or name: an integer id (0..0xFFFF) or a string. Strings
// are kept upper-case. Ordering is the Windows enumeration order: strings
// first (by byte value), then integers ascending.
class ResId {
public:
    ResId(uint16_t id) : id_(id) {}  // NOLINT: ids convert implicitly, like MAKEINTRESOURCE
    // A string id (upper-cased). Check valid() before use: an empty name or
    // one longer than kMaxNameLength bytes is not valid.
    static ResId named(std::string_view name);

    bool is_int() const { return !is_string_; }
    bool is_string() const { return is_string_; }
    uint16_t int_id() const { return id_; }
    const std::string& name() const { return name_; }
    bool valid() const { return !is_string_ || (!name_.empty() && name_.size() <= kMaxNameLength); }
    std::string to_text() const;  // "NAME" or "146", for messages

    friend bool operator==(const ResId&, const ResId&) = default;
    friend std::strong_ordering operator<=>(const ResId& a, const ResId& b);

private:
    ResId() = default;
    bool is_string_ = false;
    uint16_t id_ = 0;
    std::string name_;
};

struct ResourceEntry {
    ResId type;
    ResId name;
    uint16_t language = kDefaultLanguage;
    std::vector<uint8_t> data;
};

// The decoded table of one file: entries kept in enumeration order.
// Pure data, no I/O; safe to share read-only between threads.
class ResourceTable {
public:
    // Decodes table bytes (the layout above). nullopt when any count, offset,
    // size, id or flag is out of bounds, the data sizes add up to more than
    // the table, or two entries collide.
    static std::optional<ResourceTable> decode(std::span<const uint8_t> table);
    std::vector<uint8_t> encode() const;

    // Exact match of type, name and language.
    const ResourceEntry* find(const ResId& type, const ResId& name, uint16_t language) const;
    // Any language, preferring kDefaultLanguage, then 0 (neutral), then the
    // lowest language id.
    const ResourceEntry* find(const ResId& type, const ResId& name) const;

    // Enumeration in the Windows order: string ids before integer ids,
    // integers ascending; languages ascending.
    std::vector<ResId> types() const;
    std::vector<ResId> names(const ResId& type) const;
    std::vector<uint16_t> languages(const ResId& type, const ResId& name) const;

    // Adds or replaces one resource. False (nothing changed) for an invalid
    // id or data longer than kMaxTableSize.
    bool put(const ResId& type, const ResId& name, uint16_t language, std::span<const uint8_t> data);
    // Removes one resource; false when there is none.
    bool remove(const ResId& type, const ResId& name, uint16_t language);

    const std::vector<ResourceEntry>& entries() const { return entries_; }
    // Size encode() would produce.
    uint64_t encoded_size() const;

private:
    std::vector<ResourceEntry> entries_;
};

// Locates the table of a whole file image held in memory: nullopt when the
// trailer is missing or inconsistent with the size, else (offset, size).
struct TableLocation {
    uint64_t offset = 0;
    uint64_t size = 0;
};
enum class TrailerState { Absent, Valid, Corrupt };
TrailerState read_trailer(std::span<const uint8_t> last_bytes, uint64_t file_size, TableLocation& out);
std::array<uint8_t, kTrailerSize> make_trailer(uint64_t table_offset, uint64_t table_size);

// The resources of one file, read once when opened (the file itself is not
// kept open). Spans returned by find() stay valid while the module lives.
class ResourceModule {
public:
    // Reads the file's table (LoadLibraryEx as an image resource). A file
    // without a table opens with no resources. nullopt on a missing or
    // unreadable file (OpenFailed) or a corrupt table (Corrupt).
    static std::optional<ResourceModule> open(const std::filesystem::path& file, ResError* error = nullptr);
    // The running program (/proc/self/exe), read once per process and then
    // shared; null when it cannot be read. Thread-safe.
    static std::shared_ptr<const ResourceModule> self();
    // The executable or shared object that holds `address` (e.g. a function
    // of the caller), read once per module path and then shared; null when
    // it cannot be read. Thread-safe.
    static std::shared_ptr<const ResourceModule> containing(const void* address);

    // FindResource + LoadResource + SizeofResource + LockResource: the bytes
    // of one resource, nullopt when there is none.
    std::optional<std::span<const uint8_t>> find(const ResId& type, const ResId& name) const;
    std::optional<std::span<const uint8_t>> find(const ResId& type, const ResId& name,
                                                 uint16_t language) const;

    const ResourceTable& table() const { return table_; }
    const std::filesystem::path& path() const { return path_; }

private:
    ResourceModule() = default;
    std::filesystem::path path_;
    ResourceTable table_;
};

// The file path of the executable or shared object that holds `address`
// (/proc/self/exe's target for the main program); empty when unknown.
std::filesystem::path module_path(const void* address);

// One update transaction on a file (BeginUpdateResource, UpdateResource,
// EndUpdateResource). Changes are collected in memory; commit() writes the
// image with the new table to a sibling temp file and renames it over the
// file, keeping its mode (and, where permitted, owner). A symbolic link is
// followed and its target replaced. Until commit() succeeds the file is
// byte-identical to what it was; a failed commit removes the temp file.
// Not thread-safe; one object per transaction. Destroying an unfinished
// update abandons it.
class ResourceUpdate {
public:
    // Opens the file and reads its table, keeping existing resources.
    // nullopt when the file cannot be opened or its table is corrupt.
    static std::optional<ResourceUpdate> begin(const std::filesystem::path& file, ResError* error = nullptr);

    ResourceUpdate(ResourceUpdate&&) noexcept;
    ResourceUpdate& operator=(ResourceUpdate&&) noexcept;
    ~ResourceUpdate();

    // Adds or replaces one resource (UpdateResource with data). False for an
    // invalid id, oversized data, or a finished update.
    bool put(const ResId& type, const ResId& name, uint16_t language, std::span<const uint8_t> data);
    // Deletes one resource (UpdateResource without data). False when there
    // is no such resource or the update is finished.
    bool remove(const ResId& type, const ResId& name, uint16_t language);
    // The pending table (existing resources with the changes so far).
    const ResourceTable& table() const;

    // EndUpdateResource(commit): writes the file. False on any failure
    // (FileChanged when the file was replaced or modified since begin(),
    // TooLarge, WriteFailed), leaving the file as it was. One-shot.
    bool commit(ResError* error = nullptr);
    // EndUpdateResource(discard): drops the changes. The file is untouched.
    void abandon();

private:
    struct State;
    explicit ResourceUpdate(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// --- String tables ---------------------------------------------------------

using StringBlock = std::array<std::u16string, 16>;

inline constexpr uint16_t string_block_id(uint16_t string_id) { return string_id / 16 + 1; }
inline constexpr size_t string_block_entry(uint16_t string_id) { return string_id % 16; }

std::vector<uint8_t> encode_string_block(const StringBlock& block);
// nullopt when the bytes end before the 16th entry is complete; bytes after
// it are ignored.
std::optional<StringBlock> decode_string_block(std::span<const uint8_t> bytes);

// LoadString: the string with this id (any language, preferred as find()),
// nullopt when its block is missing or malformed. An empty entry gives "".
std::optional<std::u16string> load_string(const ResourceModule& module, uint16_t string_id);

// UTF-8 <-> UTF-16 for string-table text: the codec of platform/system
// (malformed input becomes U+FFFD).
using zelm::sys::utf16_to_utf8;
using zelm::sys::utf8_to_utf16;

}  // namespace zelm::res
