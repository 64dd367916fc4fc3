/*
 * Sets the tool title in the program's string table. A string block holds 16 entries, each a
 * little-endian u16 character count followed by that many UTF-16LE characters, and the title is
 * the entry at index 12. BuildTitleBlock builds a fresh block of empty entries around the title,
 * or splices the title into a parsed old block. UpdateToolTitleResource reads the old block
 * through a resource update, stores the new one and commits.
 */
#include "package/title_resource.h"

#include "resources/resources.h"

namespace zelm::builder {

namespace {

// Each entry is 2 bytes when empty, so an intact block can never be shorter than this.
constexpr size_t kEmptyBlockSize = 32;  // 16 entries of length 0
constexpr size_t kTitleEntry = 12;

void put_entry(std::vector<uint8_t>& out, std::u16string_view text) {
    out.push_back(static_cast<uint8_t>(text.size() & 0xFF));
    out.push_back(static_cast<uint8_t>(text.size() >> 8));
    for (char16_t c : text) {
        out.push_back(static_cast<uint8_t>(c & 0xFF));
        out.push_back(static_cast<uint8_t>(c >> 8));
    }
}

// The offset just past the entry that starts at `at`; nullopt when its
// length word or its characters run past the block's end.
std::optional<size_t> skip_entry(std::span<const uint8_t> block, size_t at) {
    // `at` never exceeds the size here, and comparing remainders avoids overflow. Example: a
    // 40-byte block, at 38 and 3 characters gives (40-38-2)/2 = 0 < 3, so nullopt.
    if (block.size() - at < 2) return std::nullopt;
    const size_t chars = static_cast<size_t>(block[at]) | static_cast<size_t>(block[at + 1]) << 8;
    if ((block.size() - at - 2) / 2 < chars) return std::nullopt;
    return at + 2 + 2 * chars;
}

}  // namespace

std::optional<std::vector<uint8_t>> BuildTitleBlock(std::optional<std::span<const uint8_t>> old_block,
                                                    std::u16string_view title) {
    // The length word has only 16 bits.
    if (title.size() > 0xFFFF) return std::nullopt;
    std::vector<uint8_t> out;
    // A block of 32 bytes or less can hold only empty entries, so rebuilding it from scratch loses
    // nothing.
    if (!old_block || old_block->size() <= kEmptyBlockSize) {
        out.reserve(kEmptyBlockSize + 2 * title.size());
        // Example: the title "Ab" gives 24 zero bytes, then 02 00 41 00 62 00, then 6 zero bytes:
        // 36 bytes.
        for (size_t i = 0; i < kTitleEntry; ++i) put_entry(out, {});
        put_entry(out, title);
        for (size_t i = kTitleEntry + 1; i < 16; ++i) put_entry(out, {});
        return out;
    }
    const std::span<const uint8_t> block = *old_block;
    size_t at = 0;
    for (size_t i = 0; i < kTitleEntry; ++i) {
        auto next = skip_entry(block, at);
        if (!next) return std::nullopt;
        at = *next;
    }
    auto after = skip_entry(block, at);
    if (!after) return std::nullopt;
    // Entries 13-15 must be whole too, or the block would not read back.
    size_t end = *after;
    for (size_t i = kTitleEntry + 1; i < 16; ++i) {
        auto next = skip_entry(block, end);
        if (!next) return std::nullopt;
        end = *next;
    }
    // Entries 0 to 11 are kept byte for byte. After the new title comes everything from the old
    // title's end to the block's end, including any bytes past entry 15.
    out.assign(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(at));
    put_entry(out, title);
    out.insert(out.end(), block.begin() + static_cast<std::ptrdiff_t>(*after), block.end());
    return out;
}

int UpdateToolTitleResource(const std::filesystem::path& file, std::string_view title, uint16_t language) {
    using namespace zelm::res;
    const uint16_t block_id = string_block_id(kToolTitleStringId);
    auto update = ResourceUpdate::begin(file);
    if (!update) return 0;
    std::optional<std::span<const uint8_t>> old;
    // Only a block with exactly this language is reused; without one, a fresh block is built.
    if (const ResourceEntry* entry = update->table().find(RT_STRING, block_id, language))
        old = std::span<const uint8_t>(entry->data);
    auto block = BuildTitleBlock(old, utf8_to_utf16(title));
    if (!block || !update->put(RT_STRING, block_id, language, *block)) return 0;
    return update->commit() ? 1 : 0;
}

}  // namespace zelm::builder
