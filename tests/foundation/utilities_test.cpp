/*
 * Unit tests for the foundation helpers: hex parsing, string splitting, wide-to-UTF-8 conversion,
 * debug and console output, folder listing, extraction of the embedded camera library and file
 * version reading. Output is caught by swapping the debug and console sinks through ScopedHook
 * objects. The camera library source is swapped through SetCameraDllReader and the version source
 * through SetFileVersionReader. File tests work inside a temporary folder held by the TempDir
 * fixture.
 */
#include "utilities.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <regex>
#include <set>
#include <stdexcept>

#include "support/scoped_temp_dir.h"
#include "support/temp_folder.h"
#include "system/file_trust.h"
#include "system/hook.h"
#include "system/system.h"

namespace {

namespace fs = std::filesystem;

// Error results sit beside valid ones: 0x10000 marks text of more than eight characters and
// 0x10001 a character that is no hex digit. The last row has eight characters in nine bytes and
// still gets 0x10001, so a non-ASCII character is reported as a bad digit, not as overlong text.
TEST(ParseHex16, Table) {
    const struct {
        const char* text;
        int64_t value;
    } cases[] = {
        {"", 0},
        {"00000000", 0},
        {"1A2B", 0x1A2B},
        {"FFFF", 0xFFFF},
        {"ffff", 0xFFFF},
        {" 1A", 0x1A},  // a blank counts as 0
        {"12 4", 0x1204},
        {"0bDa", 0x0BDA},
        {"FFFFFFFF", 0xFFFFFFFF},  // eight digits stay positive
        {"80000000", 0x80000000},
        {"123456789", 0x10000},  // more than 8 characters
        {"         ", 0x10000},
        {"0x12", 0x10001},  // x is no digit
        {"1-2", 0x10001},
        {"12G4", 0x10001},
        {"1\xC3\xBC", 0x10001},        // non-ASCII character
        {"1234567\xC3\xBC", 0x10001},  // 8 characters, 9 bytes
    };
    for (const auto& tc : cases) EXPECT_EQ(ParseHex16(tc.text), tc.value) << '"' << tc.text << '"';
}

// Unlike ParseHex16, parsing stops at the first non-hex character and keeps what was read, so 12G4
// gives 0x12 and a leading blank gives 0. The prefix is taken only at the very start, so 00x12
// reads 00. Only the low 32 bits survive, so 123456789 loses its leading 1.
TEST(ParseHexString, Table) {
    const struct {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"0x12ab", 0x12AB},
        {"12AB", 0x12AB},
        {"0X0A", 10},
        {"a", 10},
        {"12G4", 0x12},
        {"Z1", 0},
        {"0x", 0},
        {"", 0},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"123456789", 0x23456789},
        {"00x12", 0},
        {" 12", 0},
        {"0x1g", 1},
    };
    for (const auto& tc : cases) EXPECT_EQ(ParseHexString(tc.text), tc.value) << '"' << tc.text << '"';
}

// Empty text yields no parts, while a lone delimiter yields two empty ones, and a delimiter at
// either end adds an empty part there. The delimiter is matched as a whole string, so ", " leaves
// "b,c" in one piece.
TEST(SplitString, Table) {
    using V = std::vector<std::string>;
    const struct {
        const char* text;
        const char* delimiter;
        V parts;
    } cases[] = {
        {"a,b,c", ",", {"a", "b", "c"}},
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b", ""}},
        {",a", ",", {"", "a"}},
        {",", ",", {"", ""}},
        {"", ",", {}},
        {"abc", ",", {"abc"}},
        {"a, b,c, ", ", ", {"a", "b,c", ""}},  // only the whole delimiter splits
        {"046D:0825:0100", ":", {"046D", "0825", "0100"}},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(SplitString(tc.text, tc.delimiter), tc.parts) << '"' << tc.text << '"';
}

// An empty delimiter is rejected with std::invalid_argument, even on non-empty text.
TEST(SplitString, RefusesEmptyDelimiter) { EXPECT_THROW(SplitString("abc", ""), std::invalid_argument); }

TEST(WideToAnsiString, ConvertsToUtf8) {
    // A null pointer gives an empty string, and characters beyond ASCII come out as their UTF-8
    // bytes.
    EXPECT_EQ(WideToAnsiString(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(WideToAnsiString(L"C:/fw/a.bin"), "C:/fw/a.bin");
    EXPECT_EQ(WideToAnsiString(L"Gr\u00FC\u00DFe \u20AC \U0001F600"),
              "Gr\xC3\xBC\xC3\x9F"
              "e \xE2\x82\xAC \xF0\x9F\x98\x80");
    // A lone surrogate and a value past the Unicode range each become the same three-byte
    // sequence, instead of ending the conversion or being dropped.
    const wchar_t invalid[] = {L'a', static_cast<wchar_t>(0xD800), static_cast<wchar_t>(0x110000), 0};
    EXPECT_EQ(WideToAnsiString(invalid), "a\xEF\xBF\xBD\xEF\xBF\xBD");
}

// Captures the debug output stream for one test.
class DebugCapture {
public:
    // Declared before sink_, so it is built before the hook can call the lambda and is destroyed
    // only after the hook is gone.
    std::vector<std::string> texts;

private:
    zelm::sys::ScopedHook<&zelm::sys::set_debug_sink> sink_{
        [this](std::string_view t) { texts.emplace_back(t); }};
};

// Each NewGuidString call also writes its result to the debug output twice, so two calls give a,
// a, b, b. The pattern demands lower-case hex in 8-4-4-4-12 groups.
TEST(NewGuidString, LowerCaseGroupsSentToDebugOutput) {
    DebugCapture capture;
    const std::string a = NewGuidString();
    const std::string b = NewGuidString();
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
    EXPECT_EQ(capture.texts, (std::vector<std::string>{a, a, b, b}));
}

// Each DebugPrintf call reaches the console sink as exactly one write holding the formatted text
// unchanged. No newline is added, a 5000-character argument is not cut, and the debug sink stays
// silent.
TEST(DebugPrintf, OneUtf8WriteToStandardOutputWithNothingAdded) {
    DebugCapture debugger;
    std::vector<std::string> texts;
    const zelm::sys::ScopedHook<&zelm::sys::set_console_sink> sink{
        [&](std::string_view t) { texts.emplace_back(t); }};
    // Capture binds a reference to texts, so capture.texts reads the same vector the console hook
    // fills.
    struct Capture {
        std::vector<std::string>& texts;
    } capture{texts};
    DebugPrintf("Could not open %s for writing.\n", WideToAnsiString(L"/tmp/\u00E9.bin").c_str());
    DebugPrintf("Update resource fail.");
    const std::string long_text(5000, 'x');
    DebugPrintf("%s|%d", long_text.c_str(), 42);
    ASSERT_EQ(capture.texts.size(), 3u);
    EXPECT_EQ(capture.texts[0], "Could not open /tmp/\xC3\xA9.bin for writing.\n");
    EXPECT_EQ(capture.texts[1], "Update resource fail.");
    EXPECT_EQ(capture.texts[2], long_text + "|42");
    EXPECT_TRUE(debugger.texts.empty());
}

// folder_ is declared before root_, so the folder exists when root_ copies its path; SetUp stops
// the test if that path is empty.
class TempDir : public testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(root_.empty()); }
    void touch(const fs::path& p, const std::string& content = "x") {
        std::ofstream(p, std::ios::binary) << content;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    zelm::test::TempFolder folder_{"zelm-util"};
    const fs::path root_ = folder_.path();
};

using ListSubFoldersTest = TempDir;

// Only direct subfolders are named: hidden ones and links to folders count, while files, a link to
// a file and the nested folder do not. A multiset is compared, so a name returned twice would
// fail.
TEST_F(ListSubFoldersTest, NamesEverySubFolderOnceAndNoDotEntries) {
    fs::create_directory(root_ / "alpha");
    fs::create_directory(root_ / "beta");
    fs::create_directory(root_ / ".cache");
    fs::create_directory(root_ / "alpha" / "nested");
    touch(root_ / "one.bin");
    touch(root_ / "two.txt");
    touch(root_ / "three");
    fs::create_directory_symlink(root_ / "beta", root_ / "to_beta");
    fs::create_symlink(root_ / "one.bin", root_ / "to_file");

    const auto names = ListSubFolders(root_);
    const std::multiset<std::string> got(names.begin(), names.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"alpha", "beta", ".cache", "to_beta"}));
    EXPECT_TRUE(ListSubFolders(root_ / "beta").empty());
}

// A missing path and a path naming a file both throw runtime_error with the same fixed message.
TEST_F(ListSubFoldersTest, ThrowsWhenFolderCannotBeListed) {
    touch(root_ / "file");
    for (const fs::path& p : {root_ / "missing", root_ / "file"}) {
        try {
            ListSubFolders(p);
            ADD_FAILURE() << "no exception for " << p;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid handle value! Please check your path...");
        }
    }
}

TEST(MakeSearchPattern, AppendsSeparatorAndAsterisk) { EXPECT_EQ(MakeSearchPattern("/opt/fw"), "/opt/fw/*"); }

// SetUp leaves no reader installed and keeps the one it replaced; TearDown puts it back for later
// tests. serve installs a reader that returns a copy of the given image, or nullopt, on every
// call.
class ExtractCameraDllTest : public TempDir {
protected:
    void SetUp() override {
        TempDir::SetUp();
        previous_ = SetCameraDllReader({});
    }
    void TearDown() override {
        SetCameraDllReader(previous_);
        TempDir::TearDown();
    }
    void serve(std::optional<std::vector<uint8_t>> image) {
        SetCameraDllReader([image] { return image; });
    }
    CameraDllReader previous_;
};

// The held stream still reads the old 100 bytes while the path reads the new image, so the file is
// replaced, not rewritten in place. One folder entry at the end shows no helper file is left.
TEST_F(ExtractCameraDllTest, WritesTheImageReplacingAnOldFile) {
    const std::vector<uint8_t> image = {0x7F, 'E', 'L', 'F', 0, 1, 2, 3};
    serve(image);
    const fs::path target = root_ / "lib.tmp";
    touch(target, std::string(100, 'o'));
    // The old file as a process that has it loaded holds it.
    std::ifstream held(target, std::ios::binary);
    ASSERT_TRUE(ExtractCameraDll(target));
    EXPECT_EQ(read(target), std::string(image.begin(), image.end()));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), std::string(100, 'o'));
    EXPECT_EQ(std::distance(fs::directory_iterator(root_), fs::directory_iterator()), 1);
}

TEST_F(ExtractCameraDllTest, DefaultReaderTakesTheProgramsOwnResource) {
    SetCameraDllReader(previous_);
    const fs::path target = root_ / "from-resources.tmp";
    ASSERT_TRUE(ExtractCameraDll(target));
    EXPECT_EQ(read(target), std::string("\x7F"
                                        "ELF camera library stand-in"));
}

// No reader, a missing resource and an empty one all fail without creating the target. A target in
// a missing folder fails, and so does a symbolic link at the target, without writing through it.
TEST_F(ExtractCameraDllTest, FailsWithoutResourceOrWritableTarget) {
    const fs::path target = root_ / "lib.tmp";
    EXPECT_FALSE(ExtractCameraDll(target)) << "no reader";
    serve(std::nullopt);
    EXPECT_FALSE(ExtractCameraDll(target)) << "resource missing";
    serve(std::vector<uint8_t>{});
    EXPECT_FALSE(ExtractCameraDll(target)) << "empty resource";
    EXPECT_FALSE(fs::exists(target));

    serve(std::vector<uint8_t>{1, 2, 3});
    EXPECT_FALSE(ExtractCameraDll(root_ / "no-such-dir" / "lib.tmp"));
    // A link planted at the target is not followed.
    touch(root_ / "victim", "keep");
    fs::create_symlink(root_ / "victim", target);
    EXPECT_FALSE(ExtractCameraDll(target));
    EXPECT_EQ(read(root_ / "victim"), "keep");
}

// The unnamed copy: read-only, the image whole, no name in the temp folder.
TEST_F(ExtractCameraDllTest, UnnamedCopyHoldsTheImageAndNoName) {
    // With the ScopedTempDir made over root_, root_ staying empty shows that the copy has no name
    // there. The descriptor is read back through descriptor_path and must be open read-only.
    const zelm::test::ScopedTempDir temp(root_);
    EXPECT_FALSE(ExtractCameraDllToUnnamedFile()) << "no reader";
    serve(std::vector<uint8_t>{});
    EXPECT_FALSE(ExtractCameraDllToUnnamedFile()) << "empty resource";

    const std::vector<uint8_t> image = {0x7F, 'E', 'L', 'F', 9, 8, 7};
    serve(image);
    const zelm::sys::UniqueFd fd = ExtractCameraDllToUnnamedFile();
    ASSERT_TRUE(fd);
    EXPECT_EQ(read(zelm::sys::descriptor_path(fd.get())), std::string(image.begin(), image.end()));
    EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_TRUE(fs::is_empty(root_));
}

// The first word holds major and minor and the second holds build and revision, each split into
// high and low 16 bits: (2<<16)|5 gives major 2 and minor 5. Major is kept and read back through
// GetFileVersionMajor. A path without a version returns 0 and changes neither the outputs nor the
// kept major.
TEST(GetFileVersionNumbers, SplitsTheFixedVersion) {
    const zelm::sys::ScopedHook<&SetFileVersionReader> reader{
        [](const fs::path& p) -> std::optional<FileVersionWords> {
            if (p == "/versioned") return FileVersionWords{(2u << 16) | 5u, (10u << 16) | 3u};
            return std::nullopt;
        }};
    uint32_t minor = 77, build = 77, revision = 77;
    EXPECT_EQ(GetFileVersionNumbers("/versioned", minor, build, revision), 1);
    EXPECT_EQ(GetFileVersionMajor(), 2u);
    EXPECT_EQ(minor, 5u);
    EXPECT_EQ(build, 10u);
    EXPECT_EQ(revision, 3u);

    minor = build = revision = 77;
    EXPECT_EQ(GetFileVersionNumbers("/plain", minor, build, revision), 0);
    EXPECT_EQ(GetFileVersionMajor(), 2u) << "a file without version changes nothing";
    EXPECT_EQ(minor + build + revision, 3u * 77u);
}

}  // namespace
