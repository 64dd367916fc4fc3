/*
 * Tests the version-record readers: which string block a lookup uses, what the caches keep,
 * normalization to the first separator, the 255-character format cut, and the default source. Each
 * test feeds a parsed text record through SetFileVersionSource or SetVersionRecord.
 */
#include "services_fixture.h"

namespace {

class VersionTest : public zelm::test::ServicesTest {};

TEST_F(VersionTest, StringPathFollowsTheTranslationEntry) {
    struct Case {
        const char* record;
        uint16_t user_language;
        const char* expected;
    };
    // Without a usable Translation entry the block is the user language plus 04B0. For 0x0407 that
    // is 040704B0, which these records lack, so the lookup returns "".
    const Case cases[] = {
        {"Translation=040904B0\nOriginalFilename=a.exe\n", 0x0409, "a.exe"},
        {"Translation=040704E4\nOriginalFilename=b.exe\n", 0x0409, "b.exe"},  // its own block
        {"OriginalFilename=c.exe\n", 0x0409, "c.exe"},                        // 040904B0 by language
        {"OriginalFilename=d.exe\n", 0x0407, ""},                             // 040704B0: no such block
        {"Translation=bogus\nOriginalFilename=e.exe\n", 0x0409, "e.exe"},     // not 4 bytes: by language
        {"Translation=040904B0\n", 0x0409, ""},                               // no value
    };
    for (const auto& c : cases) {
        const std::string text = c.record;
        SetFileVersionSource({.read =
                                  [text] {
                                      return zelm::version::parse_version_record(std::span<const uint8_t>(
                                          reinterpret_cast<const uint8_t*>(text.data()), text.size()));
                                  },
                              .user_language = c.user_language});
        EXPECT_EQ(GetFileVersionString("OriginalFilename"), c.expected) << c.record;
    }
}

TEST_F(VersionTest, CachesKeepOnlyNonEmptyTexts) {
    int reads = 0;
    std::string text = "FileVersion=1.2.3.4\nProductVersion=\n";
    // Capturing text by reference lets the test change the record between calls, and reads counts
    // each parse.
    SetFileVersionSource({.read = [&] {
        ++reads;
        return zelm::version::parse_version_record(
            std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }});
    EXPECT_EQ(GetFileVersion(), "1.2.3.4");
    EXPECT_EQ(GetFileVersion(), "1.2.3.4");
    EXPECT_EQ(reads, 1);
    // An empty product version is not cached, so the next call reads the record again and picks up
    // the new text.
    EXPECT_EQ(GetProductVersion(), "");
    const int after_empty = reads;
    text = "FileVersion=9.9.9.9\nProductVersion=1.2.3.181\n";
    EXPECT_EQ(GetProductVersion(), "1.23181") << "an empty text was not cached";
    EXPECT_GT(reads, after_empty);
    EXPECT_EQ(GetProductVersionOfFile(), "1.23181");
    // The file version cached earlier wins over the changed record until ResetFileVersionCaches.
    EXPECT_EQ(GetFileVersion(), "1.2.3.4") << "still the cached text";
    ResetFileVersionCaches();
    EXPECT_EQ(GetFileVersion(), "9.9.9.9");
}

TEST_F(VersionTest, ProductVersionKeepsACommaText) {
    // With '.' as the separator, a comma text is kept unchanged.
    SetVersionRecord("ProductVersion=1,0,0,5\n");
    EXPECT_EQ(GetProductVersion(), "1,0,0,5");
}

TEST(NormalizeVersionString, KeepsOnlyTheFirstSeparator) {
    struct Case {
        char separator;
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {'.', "1.2.3.181", "1.23181"},
        {'.', "1,0,0,5", "1,0,0,5"},
        {',', "1,0,0,5", "1,005"},
        {'.', "1.2.", "1.2"},
        {'.', "7.", "7"},
        {'.', "", ""},
        {'.', ".5.", ".5"},
        {'.', "10", "10"},
    };
    for (const auto& c : cases) EXPECT_EQ(NormalizeVersionString(c.separator, c.in), c.out) << c.in;
}

TEST(FormatWBuffer256, CutsAt255Characters) {
    EXPECT_EQ(FormatWBuffer256("%s-%d", "a", 5), "a-5");
    EXPECT_EQ(FormatWBuffer256("%s", std::string(300, 'x').c_str()), std::string(255, 'x'));
    std::string two_byte;
    // Each character here is two UTF-8 bytes, so the cut at 255 characters keeps 510 bytes and
    // splits no character.
    for (int i = 0; i < 300; ++i) two_byte += "\xC3\xA9";
    EXPECT_EQ(FormatWBuffer256("%s", two_byte.c_str()).size(), 255u * 2) << "cut between characters";
}

// With no source installed the running program's own version record counts.
TEST(OwnVersionRecord, IsReadByDefault) {
    // An empty source falls back to the record built into this test program.
    SetFileVersionSource({});
    EXPECT_EQ(GetFileVersion(), "9.8.7.6");
    EXPECT_EQ(GetFileVersionString("OriginalFilename"), "services_version_test");
    EXPECT_EQ(GetProductVersion(), "9.876");
}

}  // namespace
