#include "core/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/fifo_wait.h"

namespace {

// Shared by capture and every test; tests that log more than once clear it before each call they
// check, because SetUp runs only once per test.
std::vector<std::string> g_lines;
void capture(const char* line) { g_lines.emplace_back(line); }

class LogLine : public ::testing::Test {
protected:
    void SetUp() override {
        g_lines.clear();
        // The process id gives each test process its own flag path, so parallel runs do not see
        // each other's flag.
        flag_ = std::filesystem::temp_directory_path() / ("zelm_dfu_dbg_test_" + std::to_string(::getpid()));
        std::filesystem::remove(flag_);
        // Any leftover flag is removed before the path is set, so each test starts in the short
        // "[number]" format until it creates the flag itself.
        dfu_set_debug_flag_path(flag_.c_str());
    }
    // remove_all rather than remove, because a case may leave a folder at the flag path.
    void TearDown() override { std::filesystem::remove_all(flag_); }
    std::filesystem::path flag_;
};

TEST_F(LogLine, LineEndsAreNormalised) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // Whatever line end the text has, the line gets exactly one CR LF, and an empty text still
    // gives the prefix and line end; 42 is zero-padded to 00042.
    const Case cases[] = {
        {"plain", "[00042] plain\r\n"},
        {"ends lf\n", "[00042] ends lf\r\n"},
        {"ends crlf\r\n", "[00042] ends crlf\r\n"},
        {"", "[00042] \r\n"},
    };
    for (const auto& c : cases) {
        g_lines.clear();
        dfu_log_printf(capture, "fn", 42, "%s", c.text);
        ASSERT_EQ(g_lines.size(), 1u);
        EXPECT_EQ(g_lines[0], c.expected) << "input: " << c.text;
    }
}

TEST_F(LogLine, NullSinkIsSilent) {
    // A null sink must not crash and must deliver nothing.
    dfu_log_printf(nullptr, "fn", 1, "text");
    EXPECT_TRUE(g_lines.empty());
}

TEST_F(LogLine, FunctionNameWhileDebugFlagExists) {
    // Writing one byte creates a regular file at the flag path, which switches the prefix to
    // name:number, with 7 padded to 00007.
    std::ofstream(flag_).put('x');
    dfu_log_printf(capture, "probe_configuration", 7, "x %d", 5);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "[probe_configuration:00007] x 5\r\n");
}

// Anyone may make the flag's path in the temp folder: only a regular file
// counts, and a FIFO there holds up no line.
TEST_F(LogLine, OnlyARegularFileIsTheDebugFlag) {
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const std::filesystem::path fifo = flag_.string() + ".fifo";
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(flag_.c_str(), 0666), 0); }},
        {"a link to a FIFO",
         [&] {
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
             std::filesystem::create_symlink(fifo, flag_);
         }},
        {"a folder", [&] { std::filesystem::create_directory(flag_); }},
        {"a device", [&] { std::filesystem::create_symlink("/dev/null", flag_); }},
    };
    // Each case first clears the flag path and the FIFO, so make can create its FIFO, link, folder
    // or device link without clashing with the last case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove(flag_);
        std::filesystem::remove(fifo);
        c.make();
        g_lines.clear();
        // ends_without_waiting fails if the call blocks, as opening a FIFO with no writer would;
        // every kind here must be ignored, so the line keeps the short prefix.
        EXPECT_TRUE(
            zelm::test::ends_without_waiting([] { dfu_log_printf(capture, "fn", 3, "line"); }, flag_));
        EXPECT_EQ(g_lines, std::vector<std::string>{"[00003] line\r\n"});
    }
    // The FIFO from the link case sits beside the flag, and TearDown only clears flag_, so it is
    // removed here.
    std::filesystem::remove(fifo);
}

TEST_F(LogLine, LongTextIsCutAndGetsNoLineEnd) {
    // prefix "[00001] " is 8 characters; 1014 more make 1022, which leaves no room for "\r\n".
    std::string text(1014, 'a');
    dfu_log_printf(capture, "fn", 1, "%s", text.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    // 8 prefix characters plus 1014 'a's make 1022, so the line ends in 'a' with no CR LF.
    EXPECT_EQ(g_lines[0].size(), 1022u);
    EXPECT_EQ(g_lines[0].back(), 'a');

    g_lines.clear();
    std::string huge(5000, 'b');
    // 5000 characters are cut, leaving a line of 1023.
    dfu_log_printf(capture, "fn", 1, "%s", huge.c_str());
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0].size(), 1023u);

    g_lines.clear();
    std::string fits(1013, 'c');  // 1021 characters: room for the line end
    dfu_log_printf(capture, "fn", 1, "%s", fits.c_str());
    EXPECT_EQ(g_lines[0].size(), 1023u);
    // 8 + 1013 = 1021 characters of text, so CR and LF take positions 1021 and 1022, for 1023 in
    // all.
    EXPECT_EQ(g_lines[0].substr(1021), "\r\n");
}

}  // namespace
