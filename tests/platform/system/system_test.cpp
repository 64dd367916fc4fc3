/*
 * Tests the process clock, which tests swap for a ManualClock whose sleeps advance virtual time at
 * once, along with Deadline, UUID generation, the choice of temporary folder and the debug output
 * sink. ScopedClock and ScopedHook install a replacement for one scope and restore what was there
 * before.
 */
#include "system/system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>

using namespace zelm::sys;

TEST(Clock, ManualClockAdvancesOnSleepWithoutWaiting) {
    std::vector<uint32_t> seen;
    // The callback records each requested sleep length.
    auto manual = std::make_shared<ManualClock>([&](uint32_t ms) { seen.push_back(ms); });
    ScopedClock scope(manual);
    auto start = now_ms();
    auto real_start = std::chrono::steady_clock::now();
    sleep_ms(3000);
    sleep_ms(5);
    EXPECT_EQ(now_ms() - start, 3005u);
    EXPECT_EQ(manual->slept_ms(), 3005u);
    EXPECT_EQ(seen, (std::vector<uint32_t>{3000, 5}));
    // 3005 virtual milliseconds pass in well under one real second, so nothing actually slept.
    EXPECT_LT(std::chrono::steady_clock::now() - real_start, std::chrono::seconds(1));
}

TEST(Clock, DeadlineExpiresOnVirtualTime) {
    ScopedClock scope(std::make_shared<ManualClock>());
    Deadline d(100);
    EXPECT_FALSE(d.expired());
    sleep_ms(99);
    EXPECT_FALSE(d.expired());
    sleep_ms(1);
    // A 100 ms deadline expires at exactly 100 elapsed, not at 99.
    EXPECT_TRUE(d.expired());
}

TEST(Clock, ScopedClockRestoresPrevious) {
    auto before = process_clock();
    {
        ScopedClock scope(std::make_shared<ManualClock>());
        EXPECT_NE(process_clock(), before);
    }
    EXPECT_EQ(process_clock(), before);
}

TEST(System, UuidsAreUniqueVersion4) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        auto u = new_uuid();
        ASSERT_EQ(u.size(), 36u);
        // Index 14 is the first character of the third group, the version digit.
        EXPECT_EQ(u[14], '4');
        EXPECT_TRUE(seen.insert(u).second);
    }
}

// Tests the reading of $TMPDIR itself, so it sets the variable: no other
// thread is alive here (the tests of this program join theirs), and setenv
// races with nothing.
TEST(System, TempDirFollowsTmpdir) {
    const char* old = std::getenv("TMPDIR");
    std::string saved = old ? old : "";
    setenv("TMPDIR", "/nonexistent-dir-xyz", 1);
    // A TMPDIR naming a missing folder falls back to /tmp.
    EXPECT_EQ(temp_dir(), "/tmp");
    auto here = std::filesystem::current_path();
    setenv("TMPDIR", here.c_str(), 1);
    EXPECT_EQ(temp_dir(), here);
    // A folder set by the program wins over $TMPDIR until it is cleared.
    EXPECT_EQ(set_temp_dir("/var/tmp"), "");
    EXPECT_EQ(temp_dir(), "/var/tmp");
    // Clearing returns the folder that was set, and temp_dir goes back to TMPDIR.
    EXPECT_EQ(set_temp_dir({}), "/var/tmp");
    EXPECT_EQ(temp_dir(), here);
    if (old)
        setenv("TMPDIR", saved.c_str(), 1);
    else
        unsetenv("TMPDIR");
}

TEST(System, DebugSinkReceivesWholeTexts) {
    std::vector<std::string> got;
    {
        const ScopedHook<&set_debug_sink> sink{[&](std::string_view t) { got.emplace_back(t); }};
        std::thread a([] {
            for (int i = 0; i < 50; ++i) debug_output("aaaa\n");
        });
        std::thread b([] {
            for (int i = 0; i < 50; ++i) debug_output("bbbb\n");
        });
        a.join();
        b.join();
    }
    ASSERT_EQ(got.size(), 100u);
    // Each text arrives whole, never interleaved with the other thread's.
    for (auto& t : got) EXPECT_TRUE(t == "aaaa\n" || t == "bbbb\n");
}
