/*
 * Tests parsing a text version record into fixed numbers and strings, and that
 * GetFileVersionNumbers reads the record a ResourceUpdate appends to any file. The parser takes
 * key=value lines ending in CRLF or LF, trims keys and values, skips lines without '=', and
 * refuses a fixed version that is not four decimal numbers, each within 16 bits.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "resources/resources.h"
#include "utilities.h"

namespace fs = std::filesystem;

namespace {

// Views the string's bytes without copying, so the span is valid only while s lives; a temporary
// argument lasts to the end of the full expression.
std::span<const uint8_t> bytes(const std::string& s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

TEST(VersionRecord, ParsesNumbersAndStrings) {
    const std::string text =
        "FixedFileVersion=2.5.10.3\r\nFixedProductVersion=1.0.0.0\nProductName = Tarnwick \n\nnoise\n";
    auto info = zelm::version::parse_version_record(bytes(text));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->file_version_ms(), 0x00020005u);
    EXPECT_EQ(info->file_version_ls(), 0x000A0003u);
    EXPECT_EQ(info->product_version[0], 1);
    EXPECT_EQ(info->strings.at("ProductName"), "Tarnwick");
}

TEST(VersionRecord, MalformedNumbersAreRefused) {
    for (const char* bad :
         {"FixedFileVersion=1.2.3", "FixedFileVersion=1.2.3.4.5", "FixedFileVersion=1.2.3.65536",
          "FixedFileVersion=a.b.c.d", "FixedProductVersion=1..2.3", "FixedFileVersion=-1.2.3.4"}) {
        EXPECT_FALSE(zelm::version::parse_version_record(bytes(bad))) << bad;
    }
}

// The version record appended to a file is what GetFileVersionNumbers reads.
TEST(VersionRecord, FileVersionNumbersComeFromTheAppendedRecord) {
    // The process id keeps test processes that run at once from sharing the file.
    const fs::path file = fs::temp_directory_path() / ("version_test_" + std::to_string(::getpid()));
    std::ofstream(file, std::ios::binary) << "not an executable, any file carries a table";
    uint32_t minor = 0, build = 0, revision = 0;
    // With no record appended yet, the call returns 0.
    EXPECT_EQ(GetFileVersionNumbers(file, minor, build, revision), 0);

    auto update = zelm::res::ResourceUpdate::begin(file);
    ASSERT_TRUE(update);
    ASSERT_TRUE(update->put(zelm::res::RT_VERSION, 1, zelm::res::kDefaultLanguage,
                            bytes("FixedFileVersion=3.1.4.15\n")));
    ASSERT_TRUE(update->commit());

    // After commit it returns 1; the major number is not an out parameter and is read through
    // GetFileVersionMajor.
    EXPECT_EQ(GetFileVersionNumbers(file, minor, build, revision), 1);
    EXPECT_EQ(GetFileVersionMajor(), 3u);
    EXPECT_EQ(minor, 1u);
    EXPECT_EQ(build, 4u);
    EXPECT_EQ(revision, 15u);
    fs::remove(file);
}

}  // namespace
