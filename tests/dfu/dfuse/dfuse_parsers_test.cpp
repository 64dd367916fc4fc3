// The DfuSe text and file parsers: memory layout, options and DfuSe files.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "dfuse/dfuse_file.h"
#include "dfuse/dfuse_layout.h"
#include "dfuse/dfuse_options.h"
#include "dfuse_file_builder.h"
#include "support/captured_lines.h"

// Found by argument-dependent lookup in the global namespace.
static void PrintTo(const MemSegment& s, std::ostream* os) {
    *os << std::hex << "{0x" << s.start << "-0x" << s.end << " page 0x" << s.pagesize << " type " << s.memtype
        << "}";
}

namespace {

// True when any captured log line contains text, so expected messages can be fragments of the
// logged line.
bool logged(const std::string& text) { return captured_log().contains(text); }

class DfuseParsers : public ::testing::Test {
protected:
    // Log lines from the parsers reach captured_log through the global sink; TearDown detaches it
    // so later suites do not keep filling it.
    void SetUp() override {
        captured_log().clear();
        dfu_set_global_log_sink(capture_log);
    }
    void TearDown() override { dfu_set_global_log_sink(nullptr); }
};

// ---- Memory layout -----------------------------------------------------

TEST_F(DfuseParsers, LayoutTextsGiveTheirSegments) {
    // want is the whole expected layout; log, when not null, must appear among the captured lines,
    // and null means the log is not checked.
    struct Case {
        const char* text;
        MemLayout want;
        const char* log;
    };
    // In the first text 04*016K from 0x08000000 spans 4 × 16384 = 0x10000 bytes and ends at
    // 0x0800FFFF, and the next block of segments starts right after it; the letter after the size
    // sets the type, 'g' giving 7, 'a' 1 and 'e' 5. In the fourth, 'g' in the multiplier place
    // makes the size 1024 bytes, so 4 pages end at 0x08000FFF. In the zero-size case the rest of
    // the first block is dropped, but the block at 0x20000000 is kept. 2147483648M is 2^31 × 2^20
    // = 2251799813685248 bytes, and 0xFFFFF000 plus 2 × 4096 passes 4 GiB.
    const Case cases[] = {
        {"@Internal Flash  /0x08000000/04*016Kg,01*064Kg,07*128Kg",
         {{0x08000000, 0x0800FFFF, 16384, 7},
          {0x08010000, 0x0801FFFF, 65536, 7},
          {0x08020000, 0x080FFFFF, 131072, 7}},
         nullptr},
        {"@Flash/0x08000000/02*001Ka/0x1FFF0000/01*512Be",
         {{0x08000000, 0x080007FF, 1024, 1}, {0x1FFF0000, 0x1FFF01FF, 512, 5}},
         nullptr},
        {"@SRAM/0x20000000/01*004Mg", {{0x20000000, 0x203FFFFF, 4194304, 7}}, nullptr},
        // The multiplier place holding a type letter, or a blank before the type.
        {"@Flash/0x08000000/04*1024g",
         {{0x08000000, 0x08000FFF, 1024, 7}},
         "Non-valid multiplier 'g', interpreted as type identifier instead"},
        {"@Option Bytes  /0x1FFFF800/01*016 e",
         {{0x1FFFF800, 0x1FFFF80F, 16, 5}},
         "Non-valid multiplier ' ', assuming bytes"},
        {"@Device Feature/0xFFFF0000/01*004B", {{0xFFFF0000, 0xFFFF0003, 4, 5}}, nullptr},
        // Segments without a valid type are left out and take no room.
        {"@Flash/0x08000000/01*001K,02*001Kg",
         {{0x08000000, 0x080007FF, 1024, 7}},
         "No valid type for segment 0"},
        {"@Flash/0x08000000/01*001Kgg,02*001Kg",
         {{0x08000000, 0x080007FF, 1024, 7}},
         "Parsing type identifier 'gg' failed for segment 0"},
        // Unusable sizes end their block: zero, not a power of two, beyond 4 GiB.
        {"@Flash/0x08000000/04*000Kg,01*001Kg/0x20000000/01*001Kg",
         {{0x20000000, 0x200003FF, 1024, 7}},
         "Invalid size 4*0 for segment 0"},
        {"@Flash/0x08000000/01*001Kg,02*003Kg,01*001Kg",
         {{0x08000000, 0x080003FF, 1024, 7}},
         "Invalid size 2*3072 for segment 1"},
        {"@Flash/0x08000000/00*001Kg", {}, "Invalid size 0*1024"},
        {"@Flash/0xFFFFF000/02*004Kg", {}, "Invalid size 2*4096"},
        {"@Flash/0x08000000/99999*4096Mg", {}, "Invalid size"},
        {"@Flash/0x00000010/8192*2147483648Mg", {}, "Invalid size 8192*2251799813685248"},
        {"@Flash/0x08000000/4294967296*001Kg", {}, nullptr},
        {"@Flash/0x123456789/01*001Kg", {}, nullptr},
        // No name.
        {"Internal Flash/0x08000000/01*001Kg", {}, "Could not read name, sscanf returned 0"},
        {"@/0x08000000/01*001Kg", {}, "Could not read name"},
        {"", {}, "Could not read name, sscanf returned -1"},
        {"UNKNOWN", {}, "Could not read name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        captured_log().clear();
        // MemSegment is compared field by field; the PrintTo above makes a mismatch print its hex
        // range, page size and type.
        EXPECT_EQ(parse_memory_layout(c.text), c.want);
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
    }
    // A null text gives an empty layout rather than a crash.
    EXPECT_TRUE(parse_memory_layout(nullptr).empty());
}

// A 5000-character name still gives one segment, 5000 type letters fail the type so nothing is
// kept, all 2000 comma-separated segments are kept, and texts cut short inside any field give an
// empty layout.
TEST_F(DfuseParsers, LongAndUnterminatedLayoutTextsStayInBounds) {
    std::string name = "@" + std::string(5000, 'N') + "/0x08000000/01*001Kg";
    EXPECT_EQ(parse_memory_layout(name.c_str()).size(), 1u);
    std::string types = "@F/0x08000000/01*001K" + std::string(5000, 'g');
    EXPECT_TRUE(parse_memory_layout(types.c_str()).empty());
    std::string many = "@F/0x08000000/";
    for (int i = 0; i < 2000; ++i) many += "01*001Kg,";
    EXPECT_EQ(parse_memory_layout(many.c_str()).size(), 2000u);
    for (const char* cut :
         {"@F/0x", "@F/0x0800", "@F/0x08000000/", "@F/0x08000000/01", "@F/0x08000000/01*"}) {
        EXPECT_TRUE(parse_memory_layout(cut).empty()) << cut;
    }
}

// find_segment includes both ends of a segment and returns a pointer into the layout. The first
// block covers 0x08000000 to 0x080007FF (2 × 1 KiB), nothing covers 0x08000800 to 0x08000FFF, and
// the second covers 0x08001000 to 0x080013FF, so 0x08001400 is just past it.
TEST_F(DfuseParsers, FindSegmentByAddress) {
    const MemLayout layout = parse_memory_layout("@F/0x08000000/02*001Kg/0x08001000/01*001Ka");
    ASSERT_EQ(layout.size(), 2u);
    EXPECT_EQ(find_segment(layout, 0x08000000), &layout[0]);
    EXPECT_EQ(find_segment(layout, 0x080007FF), &layout[0]);
    EXPECT_EQ(find_segment(layout, 0x08000800), nullptr);  // the gap
    EXPECT_EQ(find_segment(layout, 0x08001000), &layout[1]);
    EXPECT_EQ(find_segment(layout, 0x08001400), nullptr);
    EXPECT_EQ(find_segment(layout, 0x07FFFFFF), nullptr);
    EXPECT_EQ(find_segment({}, 0), nullptr);
}

TEST_F(DfuseParsers, LayoutFixByPartNumber) {
    struct Case {
        uint16_t vendor;
        const char* serial;
        uint32_t end;  // of the segment at 0x08000000 afterwards
        uint32_t pagesize;
    };
    // In these cases the segment at 0x08000000 is rewritten only for vendor 0x28E9 with a
    // four-character serial ending in J. The third character sets the size (8: 64 KiB, B: 128 KiB,
    // 4: 16 KiB, Z: 128 KiB) and the page size becomes 1 KiB. Otherwise the parsed 8 × 4 KiB,
    // ending at 0x08007FFF, stays as it was.
    const Case cases[] = {
        {0x28E9, "3C8J", 0x08000000 + 64 * 1024 - 1, 1024},
        {0x28E9, "3CBJ", 0x08000000 + 128 * 1024 - 1, 1024},
        {0x28E9, "3C4J", 0x08000000 + 16 * 1024 - 1, 1024},
        {0x28E9, "3CZJ", 0x08000000 + 128 * 1024 - 1, 1024},  // unknown size: 128 KiB
        {0x28E9, "3C8K", 0x08000000 + 8 * 4096 - 1, 4096},    // another part: unchanged
        {0x28E9, "3C8JX", 0x08000000 + 8 * 4096 - 1, 4096},
        {0x1234, "3C8J", 0x08000000 + 8 * 4096 - 1, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        DfuInterface dif;
        dif.vendor = c.vendor;
        dif.product = 0x0189;
        dif.serial_name = c.serial;
        MemLayout layout = parse_memory_layout("@Flash/0x08000000/08*004Kg");
        fixup_dfuse_layout(&dif, &layout);
        ASSERT_EQ(layout.size(), 1u);
        EXPECT_EQ(layout[0].end, c.end);
        EXPECT_EQ(layout[0].pagesize, c.pagesize);
    }
    DfuInterface dif;
    dif.vendor = 0x28E9;
    dif.product = 0x0189;
    dif.serial_name = "3C8J";
    // With no segment at 0x08000000 the layout is left alone and the skip is only logged.
    MemLayout elsewhere = parse_memory_layout("@Flash/0x20000000/08*004Kg");
    fixup_dfuse_layout(&dif, &elsewhere);
    EXPECT_TRUE(logged("Could not fix GD32VF103 layout because there is no segment at 0x08000000"));
}

// ---- Options -----------------------------------------------------------

TEST_F(DfuseParsers, OptionsAreReadOrRefused) {
    // result is the return code; want is compared only when it is 0, and log, when set, must have
    // been logged.
    struct Case {
        const char* text;
        int result;
        DfuseOptions want;
        const char* log;
    };
    // Builds DfuseOptions in its field order, so each case lists every field.
    const auto opts = [](bool addr, uint32_t a, unsigned force, bool leave, bool unprotect, bool mass,
                         bool reset, uint32_t length) {
        return DfuseOptions{addr, a, force, leave, unprotect, mass, reset, length};
    };
    // "010" is read as octal 8 and "134217728" as decimal 0x08000000, each "force" adds one (two
    // give 2), "le" sets leave, and a trailing number such as 0x100 becomes the length 256.
    // Refused: trailing characters after a number, 0x100000000 (beyond 32 bits), -1, unknown or
    // longer words, an empty modifier after ':', and "4096x".
    const Case cases[] = {
        {"", 0, opts(false, 0, 0, false, false, false, false, 0), nullptr},
        {"0x08000000", 0, opts(true, 0x08000000, 0, false, false, false, false, 0), nullptr},
        {"010:force:force:leave", 0, opts(true, 8, 2, true, false, false, false, 0), nullptr},
        {":mass-erase:force", 0, opts(false, 0, 1, false, false, true, false, 0), nullptr},
        {"134217728:unprotect:will-reset:4096", 0, opts(true, 0x08000000, 0, false, true, false, true, 4096),
         nullptr},
        {":le:0x100", 0, opts(false, 0, 0, true, false, false, false, 256), nullptr},
        {"0x0800000g", kDfuErrInvalid, {}, "Invalid dfuse address: 0x0800000g"},
        {"0x100000000", kDfuErrInvalid, {}, "Invalid dfuse address"},
        {"-1", kDfuErrInvalid, {}, "Invalid dfuse address"},
        {":bogus", kDfuErrInvalid, {}, "Invalid dfuse modifier: bogus"},
        {":forcefully", kDfuErrInvalid, {}, "Invalid dfuse modifier: forcefully"},
        {"0x08000000:", kDfuErrInvalid, {}, "Invalid dfuse modifier: "},
        {":4096x", kDfuErrInvalid, {}, "Invalid dfuse modifier: 4096x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        captured_log().clear();
        DfuseOptions o;
        // force starts at 9, so the expected force of 0 for "" shows the parser clears fields it
        // is not given.
        o.force = 9;
        EXPECT_EQ(dfuse_parse_options(c.text, &o), c.result);
        if (c.log) {
            EXPECT_TRUE(logged(c.log)) << c.log;
        }
        // On failure the options are not compared.
        if (c.result != 0) continue;
        EXPECT_EQ(o.address_given, c.want.address_given);
        EXPECT_EQ(o.address, c.want.address);
        EXPECT_EQ(o.force, c.want.force);
        EXPECT_EQ(o.leave, c.want.leave);
        EXPECT_EQ(o.unprotect, c.want.unprotect);
        EXPECT_EQ(o.mass_erase, c.want.mass_erase);
        EXPECT_EQ(o.will_reset, c.want.will_reset);
        EXPECT_EQ(o.length, c.want.length);
    }
}

// ---- DfuSe files -------------------------------------------------------

TEST_F(DfuseParsers, FileGivesTargetsAndElementsInsideThePayload) {
    // Target 0 has two elements; target 1 has a 255-character name, which fills the name field
    // with no terminator, and one element with no data.
    std::vector<uint8_t> file = dfuse_file({
        {0, "Flash image", {{0x08000000, {1, 2, 3}}, {0x08001000, {4, 5}}}},
        {1, std::string(255, 'n'), {{0x1FFF0000, {}}}},
    });
    file.push_back(0xEE);  // one byte left over
    DfuseImage image;
    std::string error;
    ASSERT_EQ(dfuse_parse_file(file.data(), file.size(), &image, &error), 0) << error;
    EXPECT_EQ(image.version, 1);
    ASSERT_EQ(image.targets.size(), 2u);
    const DfuseTarget& t0 = image.targets[0];
    EXPECT_EQ(t0.alternate, 0);
    EXPECT_TRUE(t0.named);
    EXPECT_EQ(t0.name, "Flash image");
    // 21 = two 8-byte element headers plus 3 and 2 data bytes.
    EXPECT_EQ(t0.size, 8u + 3 + 8 + 2);
    ASSERT_EQ(t0.elements.size(), 2u);
    EXPECT_EQ(t0.elements[1].address, 0x08001000u);
    EXPECT_EQ(t0.elements[1].size, 2u);
    // offset indexes the parsed buffer, so the byte there is the element's first data byte, 4.
    EXPECT_EQ(file[t0.elements[1].offset], 4);
    EXPECT_EQ(image.targets[1].name, std::string(255, 'n'));  // no terminator in the file
    EXPECT_EQ(image.targets[1].elements[0].size, 0u);
    // leftover counts the bytes after the last target: here the one 0xEE byte.
    EXPECT_EQ(image.leftover, 1u);

    // Every truncation is refused without reading past the end.
    file.pop_back();
    // Every prefix, from 0 bytes to one byte short of the full file, must be refused with
    // kDfuErrInvalid.
    for (size_t n = 0; n < file.size(); ++n) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + n);  // exact size for ASan
        EXPECT_EQ(dfuse_parse_file(cut.data(), cut.size(), &image, &error), kDfuErrInvalid) << n;
    }
}

TEST_F(DfuseParsers, MalformedFilesAreRefusedWithTheirReason) {
    // One unnamed target holding one 4-byte element; each case overwrites bytes in a copy of it,
    // keeping the length.
    const std::vector<uint8_t> good = dfuse_file({{0, "", {{0x08000000, {1, 2, 3, 4}}}}});
    struct Case {
        const char* what;
        size_t offset;
        std::vector<uint8_t> bytes;
        const char* reason;
    };
    // Offsets follow the builder: version at 5, target count at 10, target signature at 11. The
    // element count is at 11 + 270, after the 6-byte signature, alternate, 4-byte flag, 255-byte
    // name and 4-byte size, and the element size at 11 + 274 + 4, after the element address. A
    // target count of 2 leaves 0 bytes for the second 274-byte target header.
    const Case cases[] = {
        {"signature", 0, {'d'}, "No valid DfuSe signature"},
        {"version", 5, {2}, "DFU format revision 2 not supported"},
        {"target signature", 11, {'t'}, "No valid target signature"},
        {"element size beyond the file", 11 + 274 + 4, {5, 0, 0, 0}, "File too small for element size"},
        {"element count beyond the file",
         11 + 270,
         {0xFF, 0xFF, 0xFF, 0xFF},
         "Corrupt DfuSe file: Cannot read 8 bytes"},
        {"target count beyond the file", 10, {2}, "Corrupt DfuSe file: Cannot read 274 bytes from 0 bytes"},
        {"huge element size", 11 + 274 + 4, {0xFF, 0xFF, 0xFF, 0xFF}, "File too small for element size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> f = good;
        std::copy(c.bytes.begin(), c.bytes.end(), f.begin() + c.offset);
        DfuseImage image;
        std::string error;
        EXPECT_EQ(dfuse_parse_file(f.data(), f.size(), &image, &error), kDfuErrInvalid);
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
}

}  // namespace
