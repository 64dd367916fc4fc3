/*
 * Exercises the resource table and its helpers: building entries with put, encoding to bytes and
 * decoding back, ordered enumeration, and lookup with or without a language. It also covers
 * rejection of malformed or size-inflating tables, the trailer that places a table inside a file,
 * and sixteen-entry string blocks with their UTF-16 conversions. Most tests start from
 * sample_table or a hand-built byte image, check whether decode accepts or refuses it, then
 * compare lookups against expected values.
 */
#include "resources/resources.h"

#include <gtest/gtest.h>

using namespace zelm::res;

namespace {

// Copies the text's characters as raw bytes, with no terminator, so expected data can be written
// as string literals.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Builds eight entries: two integer types, named types where bin and BIN end up in one type
// because string ids compare upper-cased, NAME 1000 in two languages, and one entry with empty
// data. Each put is checked, so a rejected entry fails the calling test instead of silently
// leaving the table smaller.
ResourceTable sample_table() {
    ResourceTable t;
    EXPECT_TRUE(t.put(RT_RCDATA, 146, kDefaultLanguage, bytes("camera")));
    EXPECT_TRUE(t.put(RT_RCDATA, 133, kDefaultLanguage, bytes("list")));
    EXPECT_TRUE(t.put(ResId::named("bin"), 1001, kDefaultLanguage, bytes("b1")));
    EXPECT_TRUE(t.put(ResId::named("BIN"), 1000, kDefaultLanguage, bytes("b0")));
    EXPECT_TRUE(t.put(ResId::named("BIN"), ResId::named("extra"), 0x409, bytes("x")));
    EXPECT_TRUE(t.put(ResId::named("NAME"), 1000, 0x409, bytes("us")));
    EXPECT_TRUE(t.put(ResId::named("NAME"), 1000, 0, bytes("neutral")));
    EXPECT_TRUE(t.put(RT_VERSION, 1, kDefaultLanguage, {}));
    return t;
}

// A table of RT_RCDATA entries named 1..n, entry i holding `spans[i]`
// (offset from the start of the data block, size), followed by `block` bytes.
std::vector<uint8_t> shared_data_table(const std::vector<std::pair<uint32_t, uint32_t>>& spans,
                                       size_t block) {
    // Each entry takes 20 bytes after the 4-byte count, so the data block starts right after the
    // entries; for three spans that is 4 + 60 = 64.
    const size_t data_at = 4 + spans.size() * 20;
    // Every byte starts as the same nonzero filler; the header is then overwritten, and the data
    // block keeps the filler.
    std::vector<uint8_t> t(data_at + block, 0xA5);
    // Writes v little-endian, least significant byte first.
    auto put32 = [&t](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) t[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, static_cast<uint32_t>(spans.size()));
    for (size_t i = 0; i < spans.size(); ++i) {
        const size_t at = 4 + i * 20;
        put32(at, RT_RCDATA);
        put32(at + 4, static_cast<uint32_t>(i + 1));
        // The language sits in the upper 16 bits of this word and the flags in the lower 16.
        put32(at + 8, kDefaultLanguage << 16);  // flags 0, language
        // Spans are given relative to the data block, but the stored offset counts from the
        // table's start, so data_at is added.
        put32(at + 12, static_cast<uint32_t>(data_at + spans[i].first));
        put32(at + 16, spans[i].second);
    }
    return t;
}

// Renders ids by to_text so an enumeration can be compared with a list of strings.
std::vector<std::string> texts(const std::vector<ResId>& ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) out.push_back(id.to_text());
    return out;
}

}  // namespace

TEST(ResourceTable, EnumeratesInWindowsOrderAndSurvivesEncoding) {
    // Encoding, decoding and encoding again must give identical bytes, and encoded_size must agree
    // with the length actually produced.
    auto encoded = sample_table().encode();
    auto t = ResourceTable::decode(encoded);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->encode(), encoded);
    EXPECT_EQ(t->encoded_size(), encoded.size());
    // String ids first (upper-cased, by bytes), then integers ascending.
    EXPECT_EQ(texts(t->types()), (std::vector<std::string>{"BIN", "NAME", "10", "16"}));
    // The type is looked up as Bin and matches the entries put as bin and BIN; the string name
    // comes out upper-cased as EXTRA, ahead of the integers.
    EXPECT_EQ(texts(t->names(ResId::named("Bin"))), (std::vector<std::string>{"EXTRA", "1000", "1001"}));
    EXPECT_EQ(texts(t->names(RT_RCDATA)), (std::vector<std::string>{"133", "146"}));
    // Languages come back ascending: neutral 0 before 0x409.
    EXPECT_EQ(t->languages(ResId::named("NAME"), 1000), (std::vector<uint16_t>{0, 0x409}));
    auto* e = t->find(ResId::named("bIn"), ResId::named("Extra"), 0x409);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->data, bytes("x"));
    ASSERT_TRUE(t->find(RT_VERSION, 1));
    EXPECT_TRUE(t->find(RT_VERSION, 1)->data.empty());
    EXPECT_FALSE(t->find(RT_RCDATA, 147));
    // With an explicit language, find matches only that language; 146 exists only under
    // kDefaultLanguage, so asking for 0x409 finds nothing.
    EXPECT_FALSE(t->find(RT_RCDATA, 146, 0x409));
}

TEST(ResourceTable, FindWithoutLanguagePrefersDefaultThenNeutralThenLowest) {
    ResourceTable t;
    t.put(RT_RCDATA, 1, 0x809, bytes("gb"));
    t.put(RT_RCDATA, 1, 0x409, bytes("us"));
    // Neither default nor neutral is present, so the lower of 0x409 and 0x809 is chosen.
    EXPECT_EQ(t.find(RT_RCDATA, 1)->data, bytes("us"));
    t.put(RT_RCDATA, 1, 0, bytes("neutral"));
    EXPECT_EQ(t.find(RT_RCDATA, 1)->data, bytes("neutral"));
    t.put(RT_RCDATA, 1, kDefaultLanguage, bytes("default"));
    EXPECT_EQ(t.find(RT_RCDATA, 1)->data, bytes("default"));
}

TEST(ResourceTable, PutReplacesAndRemoveDeletes) {
    auto t = sample_table();
    size_t count = t.entries().size();
    // Putting an existing type, name and language replaces the data in place, so the entry count
    // stays the same.
    EXPECT_TRUE(t.put(RT_RCDATA, 146, kDefaultLanguage, bytes("new")));
    EXPECT_EQ(t.entries().size(), count);
    EXPECT_EQ(t.find(RT_RCDATA, 146)->data, bytes("new"));
    // Removal matches the type case-insensitively; the second call finds nothing left and returns
    // false.
    EXPECT_TRUE(t.remove(ResId::named("name"), 1000, 0));
    EXPECT_FALSE(t.remove(ResId::named("name"), 1000, 0));
    EXPECT_EQ(t.entries().size(), count - 1);
    // An empty string id is refused; a name one character over kMaxNameLength is refused, while
    // one of exactly kMaxNameLength is accepted.
    EXPECT_FALSE(t.put(ResId::named(""), 1, 0, {}));
    EXPECT_FALSE(t.put(RT_RCDATA, ResId::named(std::string(kMaxNameLength + 1, 'A')), 0, {}));
    EXPECT_TRUE(t.put(RT_RCDATA, ResId::named(std::string(kMaxNameLength, 'A')), 0, {}));
}

TEST(ResourceTable, DecodeRefusesMalformedTables) {
    // Valid table: one entry with a string type "AB", integer name 7, data "xyz".
    // Layout: count | entry (20) | string record at 24 | data at 27.
    std::vector<uint8_t> good = {1, 0,  0, 0, 24, 0, 0, 0, 7, 0, 0,   0,   1,   0,   0,
                                 4, 27, 0, 0, 0,  3, 0, 0, 0, 2, 'A', 'B', 'x', 'y', 'z'};
    ASSERT_TRUE(ResourceTable::decode(good));
    EXPECT_EQ(ResourceTable::decode(good)->find(ResId::named("ab"), 7)->data, bytes("xyz"));

    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    };
    const Case cases[] = {
        {"entry count beyond the table", 0, 2}, {"type string offset out of range", 4, 200},
        {"string length past the end", 24, 9},  {"empty string id", 24, 0},
        {"integer name above 0xFFFF", 10, 1},   {"unknown flag", 12, 5},
        {"data offset out of range", 16, 31},   {"data size past the end", 20, 4},
    };
    // Each case patches one byte of a copy of good; every single change must turn the accepted
    // table into a refused one, and the case's text names it on failure.
    for (const auto& c : cases) {
        auto bad = good;
        bad[c.at] = c.value;
        EXPECT_FALSE(ResourceTable::decode(bad)) << c.what;
    }
    // Three bytes cannot hold the 4-byte count, and 23 bytes stop one short of the first 20-byte
    // entry, which ends at 24.
    EXPECT_FALSE(ResourceTable::decode(std::span(good).first(3))) << "shorter than the count";
    EXPECT_FALSE(ResourceTable::decode(std::span(good).first(23))) << "truncated entry";

    // A string record that is the table's last bytes: its length may reach
    // the end exactly, never one byte past it.
    const std::vector<uint8_t> at_end = {1, 0,  0, 0, 27, 0, 0, 0, 7, 0,   0,   0,   1, 0,   0,
                                         4, 24, 0, 0, 0,  3, 0, 0, 0, 'x', 'y', 'z', 2, 'A', 'B'};
    ASSERT_TRUE(ResourceTable::decode(at_end));
    EXPECT_EQ(ResourceTable::decode(at_end)->find(ResId::named("AB"), 7)->data, bytes("xyz"));
    auto one_past = at_end;
    one_past[27] = 3;
    EXPECT_FALSE(ResourceTable::decode(one_past)) << "string length one byte past the end";

    // Two entries that differ only in the case of the type collide.
    ResourceTable t;
    t.put(ResId::named("AB"), 7, 0, bytes("1"));
    t.put(ResId::named("CB"), 7, 0, bytes("2"));
    auto dup = t.encode();
    // std::end("CB") - 1 drops the literal's terminating NUL, so only the two letters are searched
    // for in the encoded bytes.
    auto pos = std::search(dup.begin(), dup.end(), std::begin("CB"), std::end("CB") - 1);
    ASSERT_NE(pos, dup.end());
    *pos = 'a';  // "aB" is "AB" once upper-cased
    // After the patch both entries share the upper-cased type, name 7 and language 0, and decode
    // refuses the duplicate.
    EXPECT_FALSE(ResourceTable::decode(dup));
}

TEST(ResourceTable, DecodeBoundsTheCopiedDataByTheTableSize) {
    // Each entry's data is copied out, so entries pointing at the same bytes
    // would multiply the table's size in memory.
    constexpr uint32_t kBlock = 64 * 1024;
    // 2000 spans over the whole 64 KiB block would copy out 2000 × 65,536 = 131,072,000 bytes from
    // a table of 4 + 40,000 + 65,536 = 105,540 bytes.
    std::vector<std::pair<uint32_t, uint32_t>> many(2000, {0, kBlock});
    struct Case {
        const char* what;
        std::vector<std::pair<uint32_t, uint32_t>> spans;
        size_t block;
        bool accepted;
    };
    // Zero-size entries add nothing to the copied total, so sharing an offset is accepted for
    // them; spans covering the same bytes, fully or in part, are refused.
    const Case cases[] = {
        {"entries side by side", {{0, 100}, {100, 100}, {200, 56}}, 256, true},
        {"empty entries at one offset", {{0, 0}, {0, 0}, {0, 256}}, 256, true},
        {"two entries on the same bytes", {{0, 256}, {0, 256}}, 256, false},
        {"overlapping halves", {{0, 200}, {100, 156}}, 256, false},
        {"2000 entries on one block", many, kBlock, false},
    };
    for (const auto& c : cases) {
        const auto table = shared_data_table(c.spans, c.block);
        const auto decoded = ResourceTable::decode(table);
        EXPECT_EQ(decoded.has_value(), c.accepted) << c.what;
        if (!decoded) continue;
        uint64_t total = 0;
        // For each accepted table, the copied data summed over all entries must not exceed the
        // encoded table's size.
        for (const auto& e : decoded->entries()) total += e.data.size();
        EXPECT_LE(total, table.size()) << c.what;
    }
}

TEST(ResourceTable, TrailerMustMatchTheFileSize) {
    TableLocation where;
    auto trailer = make_trailer(1000, 64);
    // Valid needs offset + size + kTrailerSize to equal the file size exactly, here 1000 + 64 +
    // kTrailerSize.
    EXPECT_EQ(read_trailer(trailer, 1000 + 64 + kTrailerSize, where), TrailerState::Valid);
    EXPECT_EQ(where.offset, 1000u);
    EXPECT_EQ(where.size, 64u);
    // One byte more than the trailer accounts for is Corrupt, and so is a file too small to hold
    // the 1064 bytes the trailer claims.
    EXPECT_EQ(read_trailer(trailer, 1000 + 65 + kTrailerSize, where), TrailerState::Corrupt);
    EXPECT_EQ(read_trailer(trailer, kTrailerSize + 10, where), TrailerState::Corrupt);
    // A size above kMaxTableSize is Corrupt even when the file size agrees with it.
    EXPECT_EQ(read_trailer(make_trailer(0, kMaxTableSize + 1), kMaxTableSize + 1 + kTrailerSize, where),
              TrailerState::Corrupt);
    auto other = trailer;
    // Flipping one bit of byte 31 leaves the bytes unrecognized as a trailer at all, which reads
    // as Absent rather than Corrupt.
    other[31] ^= 1;
    EXPECT_EQ(read_trailer(other, 1000 + 64 + kTrailerSize, where), TrailerState::Absent);
    std::vector<uint8_t> small(8, 0);
    // Eight bytes are too few to hold a trailer, which is Absent, not Corrupt.
    EXPECT_EQ(read_trailer(small, 8, where), TrailerState::Absent);
}

TEST(StringTable, BlocksHoldSixteenCountedUtf16Entries) {
    // 140 / 16 = 8 remainder 12: the block id is the quotient plus one, and the entry is the
    // remainder.
    EXPECT_EQ(string_block_id(140), 9);
    EXPECT_EQ(string_block_entry(140), 12u);
    StringBlock block;
    // An empty block still stores all 16 entries as 2-byte zero counts: 16 × 2 = 32 bytes.
    EXPECT_EQ(encode_string_block(block).size(), 32u);
    block[12] = u"NA";
    block[15] = u"\u00e9\U0001F600";
    auto encoded = encode_string_block(block);
    // NA adds 2 code units, and é plus the emoji add 3 because the emoji takes a surrogate pair;
    // each unit is 2 bytes.
    ASSERT_EQ(encoded.size(), 32u + 2 * 2 + 3 * 2);
    EXPECT_EQ(encoded[24], 2);  // entry 12's count after 12 empty entries
    // Counts and code units are little-endian, so N is followed by its zero high byte.
    EXPECT_EQ(encoded[26], 'N');
    EXPECT_EQ(encoded[27], 0);
    auto decoded = decode_string_block(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, block);
    auto longer = encoded;
    longer.push_back(0xEE);
    // Trailing bytes after the sixteenth entry are ignored, but a block cut short inside its text
    // or its counts is refused.
    EXPECT_TRUE(decode_string_block(longer));
    EXPECT_FALSE(decode_string_block(std::span(encoded).first(encoded.size() - 1)));
    EXPECT_FALSE(decode_string_block(std::span(encoded).first(31)));
}

TEST(StringTable, Utf8AndUtf16Conversions) {
    EXPECT_EQ(utf8_to_utf16("A\xc3\xa9\xf0\x9f\x98\x80"), u"A\u00e9\U0001F600");
    EXPECT_EQ(utf16_to_utf8(u"A\u00e9\U0001F600"), "A\xc3\xa9\xf0\x9f\x98\x80");
    // Malformed input becomes U+FFFD instead of being dropped or over-read.
    EXPECT_EQ(utf8_to_utf16("\xc3"), u"\uFFFD");
    EXPECT_EQ(utf8_to_utf16("\xe2\x82"), u"\uFFFD\uFFFD");
    EXPECT_EQ(utf8_to_utf16("\xed\xa0\x80"), u"\uFFFD\uFFFD\uFFFD");  // encoded surrogate
    EXPECT_EQ(utf8_to_utf16("\xc0\xaf"), u"\uFFFD\uFFFD");            // overlong
    // A lone high surrogate has no scalar value, so it is written as the UTF-8 form of U+FFFD.
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}
