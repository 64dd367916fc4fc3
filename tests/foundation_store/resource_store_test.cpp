/*
 * Exercises the resource store in three ways: the block cipher used on firmware buffers, loading
 * resources from the running program or from a file, and writing resources into another program.
 * StoreFileTest gives each test a fresh directory named after the process and test. That directory
 * holds a copy of the probe program, so writes never touch the build output, and it is removed
 * afterwards. CapturedOutput redirects the console sink so a test can compare the exact messages
 * that failures print. The failure test forks a child under a file size limit to make the commit
 * fail part-way, then checks that the file and the directory are as before.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>

#include "resource_store.h"
#include "system/hook.h"
#include "system/system.h"

namespace fs = std::filesystem;
using zelm::res::ResId;
using zelm::res::RT_RCDATA;

namespace {

// Copies the characters without a terminator, so sizes match the visible text.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Also true for an empty span; used to check the 0xFF fill that follows loaded data.
bool all_ff(std::span<const uint8_t> s) {
    return std::all_of(s.begin(), s.end(), [](uint8_t b) { return b == 0xFF; });
}

// Collects what DebugPrintf sends to standard output.
class CapturedOutput {
public:
    std::string text;

private:
    // Every piece sent to the console is appended, so text holds all output since this object was
    // made.
    zelm::sys::ScopedHook<&zelm::sys::set_console_sink> sink_{[this](std::string_view t) { text += t; }};
};

class StoreFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The pid and test name keep parallel runs and separate tests apart, and remove_all clears
        // anything left by an aborted run.
        dir_ = fs::temp_directory_path() / ("zelm_store_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        program_ = dir_ / "program";
        // Tests write only to this copy, never to ZELM_PROBE itself.
        fs::copy_file(ZELM_PROBE, program_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
    fs::path program_;
};

}  // namespace

TEST(FirmwareCipher, WholeBlocksWithTheSharedKeyAndAFreshChain) {
    std::vector<uint8_t> plain(40);
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
    // The 40 data bytes round up to three 16-byte blocks (48 bytes), and bytes 40 to 47 are
    // enciphered as given.
    plain.resize(48, 0);  // the caller supplies the last block's tail
    std::vector<uint8_t> a(48), b(48), back(48);
    ASSERT_TRUE(FirmwareEncryptBuffer(plain, 40, a));
    ASSERT_TRUE(FirmwareEncryptBuffer(plain, 40, b));
    EXPECT_EQ(a, b);  // every buffer starts with the zero IV
    // The enciphered bytes differ from the plain ones, so the call did change the data.
    EXPECT_NE(a, plain);
    ASSERT_TRUE(FirmwareDecryptBuffer(a, 40, back));
    EXPECT_EQ(back, plain);
    // 16 zero bytes under the shared key (also the delivered built-in settings).
    std::vector<uint8_t> zeros(16, 0), out(16);
    ASSERT_TRUE(FirmwareEncryptBuffer(zeros, 16, out));
    EXPECT_EQ(out, (std::vector<uint8_t>{0xee, 0x9b, 0xda, 0xee, 0x95, 0x0f, 0x6b, 0x23, 0xfa, 0xf5, 0xd5,
                                         0x02, 0x32, 0xbe, 0x7d, 0xbc}));
    // Buffers shorter than the rounded length are refused, not overrun.
    std::vector<uint8_t> short_out(32);
    // 32 output bytes are fewer than the 48 that a length of 40 rounds up to.
    EXPECT_FALSE(FirmwareEncryptBuffer(plain, 40, short_out));
    // The input is cut to 40 bytes, which is also under 48.
    EXPECT_FALSE(FirmwareDecryptBuffer(std::span(plain).first(40), 40, back));
    // In place.
    ASSERT_TRUE(FirmwareDecryptBuffer(a, 48, a));
    EXPECT_EQ(a, plain);
}

TEST(LoadResourceBuffer, LoadsFromTheRunningProgram) {
    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    // Resource 200 holds 16 bytes, and the buffer carries them followed by 24576 bytes of 0xFF.
    ASSERT_EQ(LoadResourceBuffer(buffer, size, 200, RT_RCDATA, true), 1);
    EXPECT_EQ(size, 16u);
    ASSERT_EQ(buffer.size(), 16u + 24576u);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + 16, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(all_ff(std::span(buffer).subspan(16)));

    // Read without deciphering, the stored text comes back as it is, again followed by 0xFF fill.
    ASSERT_EQ(LoadResourceBuffer(buffer, size, 202, RT_RCDATA, false), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), "plain bytes");
    EXPECT_TRUE(all_ff(std::span(buffer).subspan(size)));

    // Ids count by their low 16 bits.
    ASSERT_EQ(LoadResourceBuffer(buffer, size, 70000, ResId::named("bin"), false), 1);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + size), "low bits");

    // Stored sizes that are no whole number of blocks are deciphered from a
    // padded copy (ASan would catch a read past the resource).
    ASSERT_EQ(LoadResourceBuffer(buffer, size, 201, RT_RCDATA, true), 1);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(buffer.size(), 4u + 24576u);
    EXPECT_TRUE(all_ff(std::span(buffer).subspan(4)));
    // A 1-byte stored size goes the same padded way and reports size 1.
    ASSERT_EQ(LoadResourceBuffer(buffer, size, 1000, ResId::named("BIN"), true), 1);
    EXPECT_EQ(size, 1u);

    // Missing and empty resources fail and leave the caller's buffer alone.
    std::vector<uint8_t> mine = bytes("mine");
    // size is set to 77 so that any write to it on failure would show.
    size = 77;
    // Id 999 is absent and id 203 is empty; each returns 0 without touching mine or size.
    EXPECT_EQ(LoadResourceBuffer(mine, size, 999, RT_RCDATA, true), 0);
    EXPECT_EQ(LoadResourceBuffer(mine, size, 203, RT_RCDATA, false), 0);
    EXPECT_EQ(mine, bytes("mine"));
    EXPECT_EQ(size, 77u);
}

TEST_F(StoreFileTest, WritesAndReadsAnotherProgramThatStillRuns) {
    // 20 bytes enciphered: a 32-byte resource whose pad comes from the caller.
    std::vector<uint8_t> data = bytes("twenty bytes of data");
    ASSERT_EQ(data.size(), 20u);
    std::vector<uint8_t> caller = data;
    for (uint8_t i = 0; i < 12; ++i) caller.push_back(static_cast<uint8_t>(0xA0 + i));
    // Size 20 rounds up to 32, and bytes 20 to 31 of the stored block come from the caller's
    // twelve bytes 0xA0 to 0xAB.
    ASSERT_EQ(UpdateResourceBuffer(program_, caller, 20, 133, RT_RCDATA, true), 1);
    std::vector<uint8_t> buffer;
    uint32_t size = 0;
    ASSERT_EQ(LoadResourceBufferFromFile(program_, buffer, size, 133, RT_RCDATA, true), 1);
    // size reports the rounded stored length, 32, not the 20 that was passed.
    EXPECT_EQ(size, 32u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 32), caller);
    EXPECT_TRUE(all_ff(std::span(buffer).subspan(32)));

    // Stored enciphered: the raw resource is not the data, and equal data
    // enciphered twice gives equal bytes.
    ASSERT_EQ(UpdateResourceBuffer(program_, caller, 20, 134, RT_RCDATA, true), 1);
    std::vector<uint8_t> raw133, raw134;
    ASSERT_EQ(LoadResourceBufferFromFile(program_, raw133, size, 133, RT_RCDATA, false), 1);
    ASSERT_EQ(LoadResourceBufferFromFile(program_, raw134, size, 134, RT_RCDATA, false), 1);
    // Equal raw bytes show that every enciphering starts from the same chain, as the cipher test
    // found.
    EXPECT_EQ(raw133, raw134);
    EXPECT_NE(std::vector<uint8_t>(raw133.begin(), raw133.begin() + 20), data);

    // A caller buffer that ends with the data gets zero padding.
    ASSERT_EQ(UpdateResourceBuffer(program_, data, 20, 135, RT_RCDATA, true), 1);
    ASSERT_EQ(LoadResourceBufferFromFile(program_, buffer, size, 135, RT_RCDATA, true), 1);
    // The caller's buffer ends at byte 20, so the pad up to 32 is zeros.
    EXPECT_EQ(size, 32u);
    EXPECT_TRUE(std::all_of(buffer.begin() + 20, buffer.begin() + 32, [](uint8_t b) { return b == 0; }));

    // Not enciphered: exactly the data; ids by their low 16 bits.
    ASSERT_EQ(
        UpdateResourceBuffer(program_, bytes("Slot name"), 9, 0x10000 + 1001, ResId::named("NAME"), false),
        1);
    ASSERT_EQ(LoadResourceBufferFromFile(program_, buffer, size, 1001, ResId::named("name"), false), 1);
    EXPECT_EQ(size, 9u);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + 9), "Slot name");
    // The entry written here carries the single language 0x400.
    EXPECT_EQ(zelm::res::ResourceModule::open(program_)->table().languages(ResId::named("NAME"), 1001),
              (std::vector<uint16_t>{0x400}));

    // The program still runs with its own resources.
    FILE* p = ::popen(program_.c_str(), "r");
    ASSERT_TRUE(p);
    char out[128] = {};
    size_t n = std::fread(out, 1, sizeof out - 1, p);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(std::string(out, n), "title=Probe\ndata=built in\n");
}

TEST_F(StoreFileTest, FailuresReportAndLeaveTheFileUnchanged) {
    // Every failure below is compared against this copy of the original bytes.
    auto before = read_all(program_);
    std::vector<uint8_t> buffer = bytes("kept");
    uint32_t size = 5;
    {
        CapturedOutput out;
        EXPECT_EQ(UpdateResourceBuffer(dir_ / "missing", bytes("x"), 1, 1, RT_RCDATA, false), 0);
        // A missing target fails before any change and prints exactly this line.
        EXPECT_EQ(out.text, "Could not open " + (dir_ / "missing").string() + " for writing.\n");
    }
    EXPECT_EQ(UpdateResourceBuffer(program_, bytes("abc"), 4, 1, RT_RCDATA, false), 0)
        << "a size beyond the caller's data is refused";
    {
        CapturedOutput out;
        // An empty name with no data fails in the update step, and this message has no newline.
        EXPECT_EQ(UpdateResourceBuffer(program_, {}, 0, 1, ResId::named(""), false), 0);
        EXPECT_EQ(out.text, "Update resource fail.");
    }
    EXPECT_EQ(LoadResourceBufferFromFile(dir_ / "missing", buffer, size, 1, RT_RCDATA, false), 0);
    EXPECT_EQ(buffer, bytes("kept"));
    EXPECT_EQ(read_all(program_), before);

    // The commit fails part-way (file size limit, as a full disk).
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::string seen;
        zelm::sys::set_console_sink([&seen](std::string_view t) { seen += t; });
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{static_cast<rlim_t>(before.size() / 2), static_cast<rlim_t>(before.size() / 2)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        int r = UpdateResourceBuffer(program_, bytes("data"), 4, 5, RT_RCDATA, false);
        ::_exit(r == 0 && seen == "Could not write changes to file." ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The original file is intact, and the directory still holds only program, so no partial file
    // is left behind.
    EXPECT_EQ(read_all(program_), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir_)) ++entries;
    EXPECT_EQ(entries, 1u);
}
