// The resource table: ids, the table codec, lookup and enumeration order.
#include "resources.h"

#include <algorithm>
#include <cstring>

namespace zelm::res {

namespace {

// Compared byte for byte at trailer offset 24; eight bytes with no terminator.
constexpr char kTrailerMagic[8] = {'Z', 'E', 'L', 'M', 'R', 'S', 'R', 'C'};
constexpr uint32_t kFormatVersion = 1;
// type 4 + name 4 + flags 2 + language 2 + data offset 4 + data size 4 = 20 bytes.
constexpr size_t kEntrySize = 20;
constexpr uint16_t kTypeIsString = 1;
constexpr uint16_t kNameIsString = 2;

// Little-endian: bytes 0x34 0x12 read as 0x1234. No bounds check here; each caller has checked
// that the bytes lie in the span.
uint16_t rd16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] | b[at + 1] << 8); }
uint32_t rd32(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
           static_cast<uint32_t>(b[at + 2]) << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
// Low word first, matching wr64's byte order.
uint64_t rd64(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint64_t>(rd32(b, at)) | static_cast<uint64_t>(rd32(b, at + 4)) << 32;
}
void wr16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
    v[at] = static_cast<uint8_t>(x);
    v[at + 1] = static_cast<uint8_t>(x >> 8);
}
void wr32(uint8_t* p, uint32_t x) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}
void wr64(uint8_t* p, uint64_t x) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(x >> (8 * i));
}

// Only a-z change; UTF-8 multi-byte sequences use bytes of 0x80 and above, so they pass through
// unchanged. Example: "ico_main" becomes "ICO_MAIN".
std::string upper_ascii(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// The order entries_ is always kept in (type, then name, then language). put's lower_bound and the
// adjacent-value checks in types(), names() and decode rely on it.
bool entry_less(const ResourceEntry& a, const ResourceEntry& b) {
    if (auto c = a.type <=> b.type; c != 0) return c < 0;
    if (auto c = a.name <=> b.name; c != 0) return c < 0;
    return a.language < b.language;
}

// Reads a string record; nullopt when out of bounds or empty.
std::optional<ResId> read_string_id(std::span<const uint8_t> table, uint32_t offset) {
    if (offset >= table.size()) return std::nullopt;
    size_t len = table[offset];
    // The length byte must be nonzero and its bytes must fit after it. Example: in a 100-byte
    // table a record at offset 98 may hold at most 1 byte.
    if (len == 0 || len > table.size() - offset - 1) return std::nullopt;
    auto id = ResId::named(std::string_view(reinterpret_cast<const char*>(table.data()) + offset + 1, len));
    if (!id.valid()) return std::nullopt;
    return id;
}

std::optional<ResId> read_id(std::span<const uint8_t> table, uint32_t raw, bool is_string) {
    if (is_string) return read_string_id(table, raw);
    // The field is 32 bits wide, but integer ids must fit 16 bits.
    if (raw > 0xFFFF) return std::nullopt;
    return ResId(static_cast<uint16_t>(raw));
}

}  // namespace

const char* to_string(ResError e) {
    switch (e) {
        case ResError::None:
            return "no error";
        case ResError::OpenFailed:
            return "cannot open or read the file";
        case ResError::Corrupt:
            return "corrupt resource table";
        case ResError::TooLarge:
            return "resource table too large";
        case ResError::NotFound:
            return "resource not found";
        case ResError::InvalidId:
            return "invalid resource id";
        case ResError::WriteFailed:
            return "cannot write the file";
        case ResError::FileChanged:
            return "file changed during the update";
        case ResError::Finished:
            return "update already finished";
    }
    // Reached only for a value outside the enumerators.
    return "unknown error";
}

// --- ResId -----------------------------------------------------------------

ResId ResId::named(std::string_view name) {
    ResId id;
    // id_ stays 0 for string ids and name_ stays empty for integer ids, so the defaulted ==
    // compares kind plus value.
    id.is_string_ = true;
    id.name_ = upper_ascii(name);
    return id;
}

std::string ResId::to_text() const { return is_string_ ? name_ : std::to_string(id_); }

std::strong_ordering operator<=>(const ResId& a, const ResId& b) {
    // Strings come before integers whatever their values. std::string::compare orders by unsigned
    // byte, so "ICON" < "MENU" < 1 < 16.
    if (a.is_string_ != b.is_string_)
        return a.is_string_ ? std::strong_ordering::less : std::strong_ordering::greater;
    if (a.is_string_) {
        int c = a.name_.compare(b.name_);
        return c < 0   ? std::strong_ordering::less
               : c > 0 ? std::strong_ordering::greater
                       : std::strong_ordering::equal;
    }
    return a.id_ <=> b.id_;
}

// --- Trailer ---------------------------------------------------------------

TrailerState read_trailer(std::span<const uint8_t> last, uint64_t file_size, TableLocation& out) {
    // last_bytes may be longer than a trailer; only its final 32 bytes are used.
    if (last.size() < kTrailerSize || file_size < kTrailerSize) return TrailerState::Absent;
    auto t = last.subspan(last.size() - kTrailerSize);
    if (std::memcmp(t.data() + 24, kTrailerMagic, sizeof kTrailerMagic) != 0) return TrailerState::Absent;
    uint64_t offset = rd64(t, 0);
    uint64_t size = rd64(t, 8);
    // file_size is at least 32 here, so this cannot underflow.
    uint64_t room = file_size - kTrailerSize;
    // size == room - offset, with offset <= room checked first, enforces offset + size + 32 ==
    // file_size without an addition that could overflow. The reserved word must be 0.
    if (rd32(t, 16) != kFormatVersion || rd32(t, 20) != 0 || offset > room || size != room - offset ||
        size > kMaxTableSize)
        return TrailerState::Corrupt;
    out = {offset, size};
    return TrailerState::Valid;
}

std::array<uint8_t, kTrailerSize> make_trailer(uint64_t table_offset, uint64_t table_size) {
    // Value-initialised, so the reserved bytes 20..23 are written as 0.
    std::array<uint8_t, kTrailerSize> t{};
    wr64(t.data(), table_offset);
    wr64(t.data() + 8, table_size);
    wr32(t.data() + 16, kFormatVersion);
    std::memcpy(t.data() + 24, kTrailerMagic, sizeof kTrailerMagic);
    return t;
}

// --- ResourceTable ---------------------------------------------------------

std::optional<ResourceTable> ResourceTable::decode(std::span<const uint8_t> table) {
    if (table.size() < 4 || table.size() > kMaxTableSize) return std::nullopt;
    uint64_t count = rd32(table, 0);
    // The count must fit in the bytes after it before reserve() allocates anything. Example: a
    // 104-byte table holds at most (104 - 4) / 20 = 5 entries.
    if (count > (table.size() - 4) / kEntrySize) return std::nullopt;
    ResourceTable out;
    out.entries_.reserve(count);
    // Every entry is copied out: entries pointing at shared bytes could make
    // the copies many times larger than the table, so their data together
    // must fit in it.
    uint64_t data_total = 0;
    for (uint64_t i = 0; i < count; ++i) {
        // at + 20 <= 4 + count * 20 <= table.size(), so every field read of the entry stays in
        // bounds.
        size_t at = 4 + i * kEntrySize;
        uint16_t flags = rd16(table, at + 8);
        if (flags & ~(kTypeIsString | kNameIsString)) return std::nullopt;
        auto type = read_id(table, rd32(table, at), flags & kTypeIsString);
        auto name = read_id(table, rd32(table, at + 4), flags & kNameIsString);
        uint32_t data_offset = rd32(table, at + 12);
        uint32_t data_size = rd32(table, at + 16);
        // data_offset is checked first so that table.size() - data_offset cannot wrap.
        if (!type || !name || data_offset > table.size() || data_size > table.size() - data_offset)
            return std::nullopt;
        data_total += data_size;
        // Example: in a 100-byte table, two entries both pointing at the same 60 bytes total 120
        // and are rejected.
        if (data_total > table.size()) return std::nullopt;
        auto data = table.subspan(data_offset, data_size);
        out.entries_.push_back(ResourceEntry{*type, *name, rd16(table, at + 10),
                                             std::vector<uint8_t>(data.begin(), data.end())});
    }
    // File order need not be sorted. Sorting restores the table's order and puts duplicate keys
    // next to each other for the check below.
    std::sort(out.entries_.begin(), out.entries_.end(), entry_less);
    for (size_t i = 1; i < out.entries_.size(); ++i) {
        const auto& a = out.entries_[i - 1];
        const auto& b = out.entries_[i];
        if (a.type == b.type && a.name == b.name && a.language == b.language) return std::nullopt;
    }
    return out;
}

uint64_t ResourceTable::encoded_size() const {
    // Header plus fixed entry slots, then per string id one length byte plus its bytes, plus the
    // data. Strings are not shared, so a name used twice counts twice, exactly as encode() writes
    // it.
    uint64_t size = 4 + entries_.size() * kEntrySize;
    for (const auto& e : entries_) {
        if (e.type.is_string()) size += 1 + e.type.name().size();
        if (e.name.is_string()) size += 1 + e.name.name().size();
        size += e.data.size();
    }
    return size;
}

std::vector<uint8_t> ResourceTable::encode() const {
    // Entry slots are zero-filled first; string records and data are appended after them in entry
    // order, so each offset is the current out.size().
    std::vector<uint8_t> out(4 + entries_.size() * kEntrySize);
    wr32(out.data(), static_cast<uint32_t>(entries_.size()));
    auto add_string = [&out](const ResId& id) {
        auto offset = static_cast<uint32_t>(out.size());
        // Fits one byte because valid ids are at most kMaxNameLength (255) bytes long.
        out.push_back(static_cast<uint8_t>(id.name().size()));
        out.insert(out.end(), id.name().begin(), id.name().end());
        return offset;
    };
    for (size_t i = 0; i < entries_.size(); ++i) {
        const auto& e = entries_[i];
        size_t at = 4 + i * kEntrySize;
        uint16_t flags = 0;
        // int_id() of a string id is 0; the string's record offset replaces it below.
        uint32_t type = e.type.int_id(), name = e.name.int_id();
        if (e.type.is_string()) {
            flags |= kTypeIsString;
            type = add_string(e.type);
        }
        if (e.name.is_string()) {
            flags |= kNameIsString;
            name = add_string(e.name);
        }
        auto data_offset = static_cast<uint32_t>(out.size());
        out.insert(out.end(), e.data.begin(), e.data.end());
        // The slot is written only after this entry's appends, through a fresh out.data(), because
        // each insert may reallocate the buffer.
        wr32(out.data() + at, type);
        wr32(out.data() + at + 4, name);
        wr16(out, at + 8, flags);
        wr16(out, at + 10, e.language);
        wr32(out.data() + at + 12, data_offset);
        wr32(out.data() + at + 16, static_cast<uint32_t>(e.data.size()));
    }
    return out;
}

const ResourceEntry* ResourceTable::find(const ResId& type, const ResId& name, uint16_t language) const {
    for (const auto& e : entries_)
        if (e.type == type && e.name == name && e.language == language) return &e;
    return nullptr;
}

const ResourceEntry* ResourceTable::find(const ResId& type, const ResId& name) const {
    const ResourceEntry* best = nullptr;
    // kDefaultLanguage ranks first, neutral 0 second, everything else last. Example: among 0x409,
    // 0 and 0x400 it picks 0x400; among 0x409 and 0x407 it picks 0x407.
    auto rank = [](uint16_t lang) { return lang == kDefaultLanguage ? 0 : lang == 0 ? 1 : 2; };
    for (const auto& e : entries_) {
        if (e.type != type || e.name != name) continue;
        // Entries are sorted by language, so the first of a rank is the lowest.
        if (!best || rank(e.language) < rank(best->language)) best = &e;
    }
    return best;
}

std::vector<ResId> ResourceTable::types() const {
    std::vector<ResId> out;
    // Entries are sorted by type, so equal types are adjacent and comparing with the last one
    // pushed removes duplicates.
    for (const auto& e : entries_)
        if (out.empty() || out.back() != e.type) out.push_back(e.type);
    return out;
}

std::vector<ResId> ResourceTable::names(const ResId& type) const {
    std::vector<ResId> out;
    for (const auto& e : entries_)
        if (e.type == type && (out.empty() || out.back() != e.name)) out.push_back(e.name);
    return out;
}

std::vector<uint16_t> ResourceTable::languages(const ResId& type, const ResId& name) const {
    std::vector<uint16_t> out;
    // Comes out ascending because the entries are sorted by language within a type and name.
    for (const auto& e : entries_)
        if (e.type == type && e.name == name) out.push_back(e.language);
    return out;
}

bool ResourceTable::put(const ResId& type, const ResId& name, uint16_t language,
                        std::span<const uint8_t> data) {
    // A per-resource cap only; commit checks the whole table against kMaxTableSize.
    if (!type.valid() || !name.valid() || data.size() > kMaxTableSize) return false;
    ResourceEntry entry{type, name, language, std::vector<uint8_t>(data.begin(), data.end())};
    // lower_bound keeps entries_ sorted. An entry with the same key at that position has its data
    // replaced, so no duplicate ever arises.
    auto it = std::lower_bound(entries_.begin(), entries_.end(), entry, entry_less);
    if (it != entries_.end() && it->type == type && it->name == name && it->language == language)
        it->data = std::move(entry.data);
    else
        entries_.insert(it, std::move(entry));
    return true;
}

bool ResourceTable::remove(const ResId& type, const ResId& name, uint16_t language) {
    // A linear search; erase keeps the remaining entries in order.
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const ResourceEntry& e) {
        return e.type == type && e.name == name && e.language == language;
    });
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
}

}  // namespace zelm::res
