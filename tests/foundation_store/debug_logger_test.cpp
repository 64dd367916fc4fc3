/*
 * Tests for CDebugMessage, which writes prefixed, time-stamped lines to a log in the exe folder, a
 * log in the temp folder, trace2.log, the debug output and a line callback. setting.ini and the
 * enciphered logger.dat choose the outputs and are read when a logger is made, so tests write them
 * before make(). The fixture fixes the local time and collects debug output, so lines compare byte
 * for byte. Other tests check that entries planted at log or switch-file names are not followed,
 * waited on or overwritten.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <regex>
#include <set>
#include <thread>

#include "debug_logger.h"
#include "resource_store.h"
#include "system/hook.h"
#include "system/system.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void spit(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

// logger.dat as the field gets it: the text enciphered whole, zero-padded.
void write_switch_file(const fs::path& p, std::string_view text) {
    // The text is zero-padded to CipherLength and the whole buffer is enciphered. A failed
    // encipher ends only this helper through ASSERT_TRUE, and the test goes on without the file.
    std::vector<uint8_t> plain(CipherLength(text.size()), 0);
    std::copy(text.begin(), text.end(), plain.begin());
    std::vector<uint8_t> cipher(plain.size());
    ASSERT_TRUE(FirmwareEncryptBuffer(plain, plain.size(), cipher));
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(cipher.data()), static_cast<std::streamsize>(cipher.size()));
}

class LoggerTest : public ::testing::Test {
protected:
    // The root is named by process id and test name and is cleared of leftovers from an earlier
    // run. Every time stamp reads 09:41:07.250. Debug text is appended under a mutex because one
    // test logs from many threads.
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("zelm_logger_" + std::to_string(::getpid()) + "_" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (auto* d : {"exe", "module", "temp"}) fs::create_directories(root_ / d);
        folders_ = {root_ / "exe", root_ / "module", root_ / "temp"};
        time_.emplace([] { return zelm::sys::LocalTime{2026, 6, 17, 9, 41, 7, 250}; });
        sink_.emplace([this](std::string_view t) {
            std::lock_guard lock(debug_mutex_);
            debug_ += t;
        });
    }
    // The shared instance is deleted first so that no logger set by this test carries into the
    // next; then the hooks are undone and the folders removed.
    void TearDown() override {
        CDebugMessage::DeleteInstance();
        time_.reset();
        sink_.reset();
        fs::remove_all(root_);
    }
    // A new logger reads its settings when it is built, so setting.ini and logger.dat must be in
    // place before this call.
    std::shared_ptr<CDebugMessage> make() { return std::make_shared<CDebugMessage>(folders_); }
    fs::path exe_log() const { return root_ / "exe" / kGuidLogName; }
    fs::path temp_log() const { return root_ / "temp" / kGuidLogName; }
    fs::path trace_log() const { return root_ / "module" / "trace2.log"; }

    fs::path root_;
    LoggerFolders folders_;
    std::mutex debug_mutex_;
    std::string debug_;
    std::optional<zelm::sys::ScopedHook<&zelm::sys::set_local_time_source>> time_;
    std::optional<zelm::sys::ScopedHook<&zelm::sys::set_debug_sink>> sink_;
};

}  // namespace

TEST_F(LoggerTest, LineFormatIsByteExact) {
    write_switch_file(root_ / "exe" / "logger.dat", "Life=0\nDBG=1\n");
    auto logger = make();
    ASSERT_TRUE(logger->Accepted());
    CDebugMessage::SetInstance(logger);
    std::vector<std::string> seen;
    logger->SetLineCallback([&seen](const std::string& s) { seen.push_back(s); });

    // DBG_LOG stamps the line of its own call, so the next two statements must stay on the two
    // lines right after this one.
    int line = __LINE__ + 1;
    DBG_LOG("Click button : %s", "clear log");
    DBG_LOG("[%05d] Load internal setting\r\n", 42);
    logger->Log("[RLY]", " [util] relay\r\n", " [util] relay\r\n");

    // A message gets \r\n when it has none, and the text-mode write turns \n into \r\n, so every
    // file line ends \r\r\n. The [%05d] field holds the calling line number.
    auto expected =
        CDebugMessage::FormatString("[DBG][09:41:07.250] [%05d] Click button : clear log\r\r\n", line);
    expected += CDebugMessage::FormatString("[DBG][09:41:07.250] [%05d] [00042] Load internal setting\r\r\n",
                                            line + 1);
    expected += "[RLY][09:41:07.250]  [util] relay\r\r\n";
    EXPECT_EQ(slurp(exe_log()), expected);
    // The callback sees the bare message, the debug output the line before
    // the text-mode conversion (Dbg_Print_d defaults to 12).
    EXPECT_EQ(seen, (std::vector<std::string>{"[DBG] Click button : clear log\r\n",
                                              "[DBG] [00042] Load internal setting\r\n",
                                              "[RLY]  [util] relay\r\n"}));
    EXPECT_EQ(debug_.substr(0, debug_.find('\n') + 1),
              CDebugMessage::FormatString("[DBG][09:41:07.250] [%05d] Click button : clear log\r\n", line));
    EXPECT_FALSE(fs::exists(trace_log()));
    EXPECT_FALSE(fs::exists(temp_log()));

    // FormatString returns a 5000-character result whole.
    EXPECT_EQ(CDebugMessage::GetDateString(), "20260617");
    EXPECT_EQ(CDebugMessage::FormatString("%s", std::string(5000, 'x').c_str()).size(), 5000u);
}

// Each row starts with no settings, no logs and empty debug output, and logs one line through a
// fresh logger. LogLevel 0 turns off the temp log and the callback but not the debug output. A
// logger.dat replaces LogLevel's flags, so DBG=0 drops the temp log despite LogLevel 12.
// Dbg_Print_d=8 turns off the debug output.
TEST_F(LoggerTest, SettingsChooseTheOutputs) {
    struct Case {
        const char* what;
        const char* settings;  // nullptr: no setting.ini
        const char* switches;  // nullptr: no logger.dat
        bool exe_log, temp_log, debug_output, callback;
    };
    const Case cases[] = {
        {"no files", nullptr, nullptr, false, false, true, true},
        {"LogToTemp with LogLevel 12", "[SETTING]\nLogToTemp=1\nLogLevel=12\n", nullptr, false, true, true,
         true},
        {"LogToTemp with LogLevel 0", "[SETTING]\nLogToTemp=1\nLogLevel=0\n", nullptr, false, false, true,
         false},
        {"logger.dat flags replace LogLevel's", "[SETTING]\nLogToTemp=1\nLogLevel=12\n", "Life=0\nDBG=0\n",
         false, false, true, true},
        {"logger.dat alone", nullptr, "Life=0\r\nDBG=1\r\n", true, false, true, true},
        {"no debug output", "[DBG]\nDbg_Print_d=8\n", nullptr, false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(root_ / "exe" / "setting.ini");
        fs::remove(root_ / "exe" / "logger.dat");
        fs::remove(exe_log());
        fs::remove(temp_log());
        debug_.clear();
        if (c.settings) spit(root_ / "exe" / "setting.ini", c.settings);
        if (c.switches) write_switch_file(root_ / "exe" / "logger.dat", c.switches);
        auto logger = make();
        bool called = false;
        logger->SetLineCallback([&called](const std::string&) { called = true; });
        logger->Log("[DBG]", "hello", "hello");
        EXPECT_EQ(fs::exists(exe_log()), c.exe_log);
        EXPECT_EQ(fs::exists(temp_log()), c.temp_log);
        EXPECT_EQ(!debug_.empty(), c.debug_output);
        EXPECT_EQ(called, c.callback);
    }

    // A link planted at the log's name in the shared temp folder is not
    // written through.
    spit(root_ / "exe" / "setting.ini", "[SETTING]\nLogToTemp=1\n");
    fs::remove(temp_log());
    spit(root_ / "victim", "keep");
    fs::create_symlink(root_ / "victim", temp_log());
    make()->Log("[DBG]", "hello", "hello");
    EXPECT_EQ(slurp(root_ / "victim"), "keep");
}

// The log in the shared temp folder: what another user planted at its name
// takes no line and is not removed by the size rule (it is over the limit),
// a FIFO holds no one up, and the run says once why it goes on without the
// file. An absent log is made private.
TEST_F(LoggerTest, LogInTheTempFolderIsUsedOnlyWhenItIsOnlyThisUsers) {
    spit(root_ / "exe" / "setting.ini", "[SETTING]\nLogToTemp=1\n");
    const fs::path target = root_ / "target";
    // Planted files are one byte over kGuidLogLimit, so a size rule that removed or emptied an
    // accepted log would show; they must stay untouched.
    const std::string planted(kGuidLogLimit + 1, 'p');
    struct Case {
        const char* what;
        std::function<void()> plant;  // at temp_log()
        bool needs_root;
    };
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(temp_log().c_str(), 0600), 0); }, false},
        {"a link", [&] { fs::create_symlink(target, temp_log()); }, false},
        {"a second name of a file", [&] { fs::create_hard_link(target, temp_log()); }, false},
        {"a file others may write",
         [&] {
             spit(temp_log(), planted);
             fs::permissions(temp_log(), fs::perms(0666));
         },
         false},
        {"a file of another user",
         [&] {
             spit(temp_log(), planted);
             fs::permissions(temp_log(), fs::perms(0644));
             ASSERT_EQ(::chown(temp_log().c_str(), 65534, 65534), 0);
         },
         true},
    };
    bool skipped = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row that hands the file to uid 65534 needs root. Without it the row is skipped, and
        // the test is marked skipped only after the other rows have run.
        if (c.needs_root && ::geteuid() != 0) {
            skipped = true;
            continue;
        }
        fs::remove(temp_log());
        spit(target, planted);
        debug_.clear();
        c.plant();
        // lstat looks at the name itself, not at a link's target, so an unchanged inode shows the
        // planted entry was neither replaced nor removed.
        struct stat before {};
        ASSERT_EQ(::lstat(temp_log().c_str(), &before), 0);
        auto logger = make();
        // The writes run on another thread so a writer blocked on the FIFO can be seen. After five
        // seconds, opening the FIFO for reading releases it and the row fails.
        auto write = std::async(std::launch::async, [&] {
            logger->WriteLog("[DBG]", "one");
            logger->WriteLog("[DBG]", "two");
        });
        if (write.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            std::ifstream unblock(temp_log());  // lets a writer stuck on the FIFO go on
            write.wait();
            ADD_FAILURE() << "the write waits";
        }
        struct stat after {};
        ASSERT_EQ(::lstat(temp_log().c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(slurp(temp_log()), planted);
        }
        EXPECT_EQ(slurp(target), planted);
        const std::string said = "debug log " + temp_log().string() + " not used: ";
        const size_t at = debug_.find(said);
        EXPECT_NE(at, std::string::npos) << debug_;
        EXPECT_EQ(debug_.find(said, at + 1), std::string::npos) << "said once";
    }

    // Absent: made for this user alone.
    fs::remove(temp_log());
    // With nothing at the name, the logger creates the log with owner read and write only.
    make()->WriteLog("[DBG]", "mine");
    EXPECT_EQ(slurp(temp_log()), "[DBG][09:41:07.250] mine\r\r\n");
    EXPECT_EQ(fs::status(temp_log()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    if (skipped) GTEST_SKIP() << "the row of another user's file needs root";
}

// A log an earlier version made under umask 002 (0664, this user's) is made
// 0600 and used again, and the size rule removes it at its limit.
TEST_F(LoggerTest, LogThatItsGroupMayWriteIsTightenedAndUsed) {
    // A file others may write is refused, while a file only its group may write is narrowed to
    // 0600 and kept.
    spit(root_ / "exe" / "setting.ini", "[SETTING]\nLogToTemp=1\n");
    struct Case {
        const char* what;
        std::string before;
        std::string after;
    };
    const std::string line = "[DBG][09:41:07.250] again\r\r\n";
    // Under the limit the line is appended; over it the old content is dropped and only the new
    // line remains.
    const Case cases[] = {
        {"under the limit", "old\r\r\n", "old\r\r\n" + line},
        {"over the limit", std::string(kGuidLogLimit + 1, 'o'), line},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(temp_log());
        spit(temp_log(), c.before);
        fs::permissions(temp_log(), fs::perms(0664));
        debug_.clear();
        make()->WriteLog("[DBG]", "again");
        EXPECT_EQ(slurp(temp_log()), c.after);
        EXPECT_EQ(fs::status(temp_log()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(debug_.find("not used"), std::string::npos) << debug_;
    }
}

// Life is compared with the fixed clock's day: a value equal to it has already expired, the next
// day is accepted and 0 means no end. A missing key and a negative value are refused. Keys are
// found even inside other words, values may carry blanks and a plus sign, and any non-zero DBG is
// on.
TEST_F(LoggerTest, SwitchFileLifeRule) {
    struct Case {
        const char* what;
        std::string text;
        bool accepted;
        bool dbg;
    };
    const Case cases[] = {
        {"no limit", "Life=0\nDBG=1\nERR=1\n", true, true},
        {"expires today", "Life=20260617\nDBG=1\n", false, false},
        {"expires tomorrow", "Life=20260618\nDBG=1\n", true, true},
        {"expired long ago", "Life=20200101\nDBG=1\n", false, false},
        {"negative", "Life=-1\nDBG=1\n", false, false},
        {"no Life key", "DBG=1\nERR=1\n", false, false},
        {"keys anywhere, blanks and sign", "xxLife= +0\nfooDBG=7\n", true, true},
        {"text ends at the first zero byte", std::string("Life=0\n\0DBG=1\n", 14), true, false},
        {"huge Life saturates", "Life=99999999999999999999999\nDBG=1", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_switch_file(root_ / "exe" / "logger.dat", c.text);
        auto logger = make();
        EXPECT_EQ(logger->Accepted(), c.accepted);
        EXPECT_EQ(logger->Levels().DBG, c.dbg);
    }
    auto logger = make();
    // LoadLoggerSwitches sets every level from the file and clears those the file does not name,
    // so HAD goes from true to false; TRACE=2 counts as on.
    LoggerLevels levels;
    levels.HAD = true;
    write_switch_file(root_ / "exe" / "logger.dat", "Life=0\nDBG=1\nERR=1\nTRACE=2\n");
    ASSERT_TRUE(logger->LoadLoggerSwitches(levels));
    EXPECT_TRUE(levels.DBG && levels.ERR && levels.TRACE);
    EXPECT_FALSE(levels.HAD || levels.INF || levels.WRN || levels.BMK);

    // A file that is no whole number of blocks or is not enciphered at all
    // is read without overrun and refused.
    spit(root_ / "exe" / "logger.dat", "Life=0\nDBG=1\n");
    EXPECT_FALSE(make()->Accepted());
    // The 13-byte plain file reads back rounded up to one 16-byte block with result 0, and a
    // missing file gives 1.
    std::vector<uint8_t> out;
    EXPECT_EQ(CDebugMessage::ReadEncryptedFile(root_ / "exe" / "logger.dat", out), 0);
    EXPECT_EQ(out.size(), 16u);
    EXPECT_EQ(CDebugMessage::ReadEncryptedFile(root_ / "exe" / "none.dat", out), 1);
}

// Only a regular file of at most 1 MiB is read; a FIFO is refused at once
// instead of waiting for a writer.
TEST_F(LoggerTest, SwitchFileMustBeARegularFileOfAtMostOneMiB) {
    const fs::path dat = root_ / "exe" / "logger.dat";
    struct Case {
        const char* what;
        std::function<void()> make;
        int result;
    };
    // Exactly 1 << 20 bytes is still read with result 0, while one byte more, a FIFO and a folder
    // each give 1.
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(dat.c_str(), 0600), 0); }, 1},
        {"a folder", [&] { fs::create_directory(dat); }, 1},
        {"1 MiB",
         [&] {
             spit(dat, "");
             fs::resize_file(dat, 1 << 20);
         },
         0},
        {"1 MiB and a byte",
         [&] {
             spit(dat, "");
             fs::resize_file(dat, (1 << 20) + 1);
         },
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dat);
        c.make();
        // If the read hangs past five seconds, opening the FIFO for writing lets it return before
        // the row fails.
        auto read = std::async(std::launch::async, [&] {
            std::vector<uint8_t> out;
            return CDebugMessage::ReadEncryptedFile(dat, out);
        });
        if (read.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            std::ofstream unblock(dat);  // lets a reader stuck on the FIFO go on
            FAIL() << "the read waits";
        }
        EXPECT_EQ(read.get(), c.result);
    }
    fs::remove_all(dat);
    // Building a logger must also refuse a FIFO at logger.dat without waiting, leaving the logger
    // not accepted.
    ASSERT_EQ(::mkfifo(dat.c_str(), 0600), 0);
    auto logger = std::async(std::launch::async, [&] { return make()->Accepted(); });
    if (logger.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::ofstream unblock(dat);
        FAIL() << "the logger waits";
    }
    EXPECT_FALSE(logger.get());
}

// A log is restarted only when it is already over its limit before a write. At exactly
// kGuidLogLimit bytes, the 27-byte line "[DBG][09:41:07.250] kept\r\r\n" is still appended. The
// next write finds the file over the limit and leaves only its own line.
TEST_F(LoggerTest, LogFilesAreTrimmedAtTheirLimits) {
    write_switch_file(root_ / "exe" / "logger.dat", "Life=0\nDBG=1\n");
    auto logger = make();
    spit(exe_log(), std::string(kGuidLogLimit, 'a'));
    logger->WriteLog("[DBG]", "kept");
    EXPECT_EQ(fs::file_size(exe_log()), kGuidLogLimit + 27);  // "[DBG][09:41:07.250] kept\r\r\n"
    logger->WriteLog("[DBG]", "fresh");
    EXPECT_EQ(slurp(exe_log()), "[DBG][09:41:07.250] fresh\r\r\n");

    // trace2.log: only once switched on; trimmed on its own limit.
    logger->WriteLog("[DBG]", "before");
    EXPECT_FALSE(fs::exists(trace_log()));
    // trace2.log takes lines only from here on and follows the same rule with kTraceLogLimit: at
    // the limit a 25-byte line is added, and the next write restarts the file.
    logger->SetTraceToFile(true);
    spit(trace_log(), std::string(kTraceLogLimit, 'b'));
    fs::remove(exe_log());
    logger->WriteLog("[DBG]", "t1");
    EXPECT_EQ(fs::file_size(trace_log()), kTraceLogLimit + 25);
    logger->WriteLog("[DBG]", "t2");
    EXPECT_EQ(slurp(trace_log()), "[DBG][09:41:07.250] t2\r\r\n");
}

// Eight threads write 250 lines each while another thread keeps replacing the shared instance.
// Every line must match the full pattern, so none is split or mixed. The (thread, line) pairs must
// reach 2000, so none is lost.
TEST_F(LoggerTest, ManyThreadsWriteIntactLinesWhileTheInstanceIsReplaced) {
    write_switch_file(root_ / "exe" / "logger.dat", "Life=0\nDBG=1\n");
    CDebugMessage::SetInstance(make());
    constexpr int kThreads = 8, kLines = 250;
    std::atomic<bool> done{false};
    // The dialog deletes the logger while others log; they finish on the old
    // one and the next statement gets a fresh one.
    std::thread replacer([&] {
        while (!done) {
            CDebugMessage::SetInstance(make());
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                DBG_LOG("thread %d line %d %s", t, i, std::string(40, 'z').c_str());
        });
    for (auto& th : threads) th.join();
    done = true;
    replacer.join();

    // getline splits at \n, so each line keeps the two \r of its \r\r\n ending, which the pattern
    // expects.
    std::istringstream in(slurp(exe_log()));
    std::regex pattern(R"(\[DBG\]\[09:41:07\.250\] \[\d{5}\] thread (\d) line (\d+) z{40}\r\r)");
    std::set<std::pair<int, int>> seen;
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, pattern)) << line;
        seen.insert({std::stoi(m[1]), std::stoi(m[2])});
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
}

TEST(LocalTime, RealClockGivesACalendarTime) {
    const zelm::sys::LocalTime t = [] {
        const zelm::sys::ScopedHook<&zelm::sys::set_local_time_source> real_clock{
            zelm::sys::LocalTimeSource{}};
        return zelm::sys::local_time();
    }();
    EXPECT_GE(t.year, 2024);
    EXPECT_TRUE(t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31);
    EXPECT_TRUE(t.hour < 24 && t.minute < 60 && t.second <= 60 && t.millisecond < 1000);
    EXPECT_EQ(CDebugMessage::GetTimeString().size(), 12u);
}
