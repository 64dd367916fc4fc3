// The templated result file byte for byte, and result.txt, including a
// write that fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "results/drop_result.h"
#include "results/result_file.h"
#include "results/write_result.h"
#include "support/temp_folder.h"
#include "system/hook.h"
#include "system/system.h"

using namespace tarnwick;

namespace fs = std::filesystem;

namespace {

const std::string kBom = "\xEF\xBB\xBF";

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class ResultFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_folder_.path();
        ASSERT_FALSE(dir_.empty());
        exe_ = dir_ / "bin";
        ws_ = dir_ / "ws";
        fs::create_directories(exe_);
        fs::create_directories(ws_);
        time_.emplace([] { return zelm::sys::LocalTime{2024, 3, 5, 7, 8, 9, 0}; });
    }
    void TearDown() override { time_.reset(); }

    // A result writer configured from a settings file with this [RESULT] text.
    void configure(CResultFile& f, const std::string& result_section) {
        const fs::path settings = exe_ / "setting.ini";
        std::ofstream(settings) << "[RESULT]\n" << result_section;
        f.SetConfigPath(settings);
        EXPECT_EQ(f.LoadConfig(), 1);
    }

    void write_result(CResultFile& f, int32_t code, const FileFinder& find = {}) {
        ResultDevice device{0x0C45, 0x0B1D, 0x0102, 0xABCD1234, "Maker", "SN-1"};
        WriteResult(true, code, "text of " + std::to_string(code), device, ws_, find, f);
    }

    zelm::test::TempFolder temp_folder_{"results_test"};
    fs::path dir_, exe_, ws_;
    std::optional<zelm::sys::ScopedHook<&zelm::sys::set_local_time_source>> time_;
};

TEST_F(ResultFiles, TemplatesGiveExactBytes) {
    struct Case {
        const char* name;
        std::string section;
        int32_t code;
        std::string expected;
    };
    const Case cases[] = {
        {"default, pass", "", 0, kBom + "PASS\r\n\r\n"},
        {"default, fail", "", 5, kBom + "FAIL\r\n\r\n"},
        {"up to date is a failed record", "Format={result},{errcode}\n", 78, kBom + "FAIL,78\r\n"},
        {"header of the date, tokens in any case", "Header={Y}-{m}-{d}\nFormat={PID}{tab}{vid}{nl}\n", 0,
         kBom + "2024-03-05\r\n0b1d\t0c45\r\n\r\n"},
        {"time tokens only in their case", "Format={y}{D}{H}:{M}:{S}\n", 0, kBom + "{y}{D}07:08:09\r\n"},
        {"unknown tokens do not shift the values", "Format={foo}{bcd}{bar}{SUB}|{msg\n", 3,
         kBom + "{foo}0102{bar}1234|{msg\r\n"},
        {"texts and header", "Header=H {pid}\nFormat={manustr};{serialstr};{sn};{msg};{header}\n", 1,
         kBom + "H 0b1d\r\nMaker;SN-1;;text of 1;H {pid}\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResultFile f(exe_);
        configure(f, c.section);
        write_result(f, c.code);
        EXPECT_EQ(read_file(exe_ / "Result.txt"), c.expected);
    }
}

TEST_F(ResultFiles, EachResultRewritesTheFileAndResultTxt) {
    CResultFile f(exe_);
    configure(f, "Filename=out.csv\nHeader=code\nFormat={errcode}\n");
    write_result(f, 0);
    EXPECT_EQ(read_file(ws_ / "result.txt"), "Pass");
    write_result(f, 78);
    EXPECT_EQ(read_file(ws_ / "result.txt"), "Pass, up-to-date.");
    write_result(f, -7);
    EXPECT_EQ(read_file(ws_ / "result.txt"), "Fail,-7");
    EXPECT_EQ(read_file(exe_ / "out.csv"), kBom + "code\r\n-7\r\n");

    // Appending: the header and the byte-order mark only for a new file.
    EXPECT_TRUE(f.Write(0x00010002, 0x00030004, "", "", "", 9, "", std::nullopt, false));
    EXPECT_EQ(read_file(exe_ / "out.csv"), kBom + "code\r\n-7\r\n9\r\n");
    // A folder given is created.
    EXPECT_TRUE(f.Write(0, 0, "", "", "", 1, "", dir_ / "new", true));
    EXPECT_EQ(read_file(dir_ / "new" / "out.csv"), kBom + "code\r\n1\r\n");
    EXPECT_FALSE(f.Write(0, 0, "", "", "", 1, "", dir_ / "no" / "such", true));
}

TEST_F(ResultFiles, ConfigurationPathRule) {
    CResultFile f(exe_);
    EXPECT_EQ(f.ConfigPath(), exe_ / "config.ini");
    EXPECT_EQ(f.LoadConfig(), 0);  // no config.ini: the defaults
    EXPECT_EQ(f.RecordTemplate(), "{result}{nl}");
    EXPECT_EQ(f.TokenList(0), (std::vector<int32_t>{kTokResult, kTokNl}));

    std::ofstream(exe_ / "config.ini") << "[RESULT]\nFormat={Y}{y}{PiD}\n";
    EXPECT_EQ(f.LoadConfig(), 1);
    EXPECT_EQ(f.TokenList(0), (std::vector<int32_t>{kTokYear, kTokPid}));
    EXPECT_EQ(f.ParseTemplate(1, "{nl}{x"), "{nl}{x");
    EXPECT_EQ(f.TokenList(1), std::vector<int32_t>{kTokNl});
}

// Runs fn as a user who may not write result.txt itself (a read-only file
// of another owner) but may change the Workspace folder: in a child process
// that drops root, or in this process when it is not root.
void run_unprivileged(const fs::path& dir, const fs::path& ws, bool no_file_space,
                      const std::function<void()>& fn) {
    constexpr uid_t kNobody = 65534;
    if (geteuid() != 0) {
        ASSERT_FALSE(no_file_space) << "only in a child process";
        fn();
        return;
    }
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    ASSERT_EQ(chown(ws.c_str(), kNobody, kNobody), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        if (no_file_space) {
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit none{0, 0};
            if (setrlimit(RLIMIT_FSIZE, &none) != 0) _exit(3);
        }
        fn();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ResultFiles, FailedWriteLeavesNoStalePass) {
    CResultFile f(exe_);
    configure(f, "");
    const fs::path result = ws_ / "result.txt";
    auto stale_pass = [&] {
        fs::remove(result);
        write_result(f, 0);
        fs::permissions(result, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        ASSERT_EQ(read_file(result), "Pass");
    };

    // result.txt itself cannot be opened for writing: it is replaced.
    stale_pass();
    run_unprivileged(dir_, ws_, false, [&] { write_result(f, 5); });
    EXPECT_EQ(read_file(result), "Fail,5");

    // Nothing can be written anywhere: the old result is removed.
    if (geteuid() == 0) {
        stale_pass();
        bool finder_asked = false;
        run_unprivileged(dir_, ws_, true, [&] {
            write_result(f, 5, [&](std::string_view name, std::string_view) {
                finder_asked = true;
                return (exe_ / name).string();
            });
            if (!finder_asked) _exit(4);
        });
        EXPECT_FALSE(fs::exists(result));
        for (const auto& entry : fs::directory_iterator(ws_))
            ADD_FAILURE() << "left behind: " << entry.path();
    }

    // A Workspace that is gone: result.txt goes where the finder points.
    fs::remove_all(ws_);
    write_result(f, 0, [&](std::string_view name, std::string_view) { return (exe_ / name).string(); });
    EXPECT_EQ(read_file(exe_ / "result.txt"), "Pass");
}

TEST_F(ResultFiles, FileNameStaysInsideTheProgramFolderAndSparesTheSettings) {
    fs::create_directories(exe_ / "sub");
    fs::create_directories(exe_ / "folder");
    std::ofstream(dir_ / "victim") << "kept";
    std::ofstream(exe_ / "folder" / "victim") << "kept";
    // Links inside the program folder: to a folder outside, to the
    // settings, to a file outside.
    fs::create_directories(dir_ / "outside");
    std::ofstream(dir_ / "outside" / "victim") << "kept";
    fs::create_directory_symlink(dir_ / "outside", exe_ / "ldir");
    fs::create_directory_symlink(exe_ / "sub", exe_ / "lsub");
    std::ofstream(exe_ / "setting.ini");
    fs::create_symlink(exe_ / "setting.ini", exe_ / "alias.ini");
    std::ofstream(dir_ / "linked") << "kept";
    fs::create_symlink(dir_ / "linked", exe_ / "flink.txt");
    struct Case {
        std::string name;
        bool written;     // the record goes to exe_/name
        fs::path spared;  // a file that must stay as it is
    };
    const Case cases[] = {
        {"out.csv", true, {}},
        {"sub/out.csv", true, {}},
        {"sub/./out.csv", true, {}},
        {"../victim", false, dir_ / "victim"},
        {"sub/../../victim", false, dir_ / "victim"},
        {"sub/../folder/victim", false, exe_ / "folder" / "victim"},
        {(dir_ / "victim").string(), false, dir_ / "victim"},
        {"setting.ini", false, exe_ / "setting.ini"},
        {"./setting.ini", false, exe_ / "setting.ini"},
        {"folder", false, exe_ / "folder" / "victim"},
        {"sub/", false, {}},
        {"ldir/victim", false, dir_ / "outside" / "victim"},
        {"ldir/new.txt", false, {}},
        {"lsub/out.csv", false, {}},
        {"alias.ini", false, exe_ / "setting.ini"},
        // The link itself is replaced by the file; its target stays.
        {"flink.txt", true, dir_ / "linked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResultFile f(exe_);
        configure(f, "Filename=" + c.name + "\n");
        const std::string settings = read_file(exe_ / "setting.ini");
        EXPECT_EQ(f.FileNameProblem().empty(), c.written) << f.FileNameProblem();
        EXPECT_EQ(f.Write(0, 0, "", "", "", 0, "", std::nullopt, true), c.written);
        if (c.written) {
            EXPECT_EQ(read_file(exe_ / c.name), kBom + "PASS\r\n\r\n");
            EXPECT_FALSE(fs::is_symlink(exe_ / c.name));
        }
        EXPECT_FALSE(fs::exists(dir_ / "outside" / "new.txt"));
        EXPECT_TRUE(fs::is_symlink(exe_ / "alias.ini"));
        EXPECT_EQ(read_file(exe_ / "setting.ini"), settings);
        EXPECT_TRUE(fs::is_directory(exe_ / "folder"));
        if (!c.spared.empty() && c.spared != exe_ / "setting.ini") {
            EXPECT_EQ(read_file(c.spared), "kept");
        }
        // result.txt is written all the same.
        write_result(f, 3);
        EXPECT_EQ(read_file(ws_ / "result.txt"), "Fail,3");
    }
}

// Appending never follows a link to the file: the record is not written.
TEST_F(ResultFiles, AnAppendThroughALinkWritesNothing) {
    std::ofstream(dir_ / "linked") << "kept";
    fs::create_symlink(dir_ / "linked", exe_ / "Result.txt");
    CResultFile f(exe_);
    configure(f, "");
    EXPECT_EQ(f.FileNameProblem(), "");
    EXPECT_FALSE(f.Write(0, 0, "", "", "", 0, "", std::nullopt, false));
    EXPECT_EQ(read_file(dir_ / "linked"), "kept");
    EXPECT_TRUE(fs::is_symlink(exe_ / "Result.txt"));
}

TEST(ResultFileName, TheRunningProgramIsRefused) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path folder = self.parent_path();
    EXPECT_EQ(ResultFileNameProblem(self.filename().string(), folder, folder, folder / "setting.ini"),
              "the program itself");
    EXPECT_EQ(ResultFileNameProblem("result.csv", folder, folder, folder / "setting.ini"), "");
}

// Runs fn in a child process as user 65534, within a few seconds: true
// when fn returned true in time.
bool as_nobody(const fs::path& dir, const std::function<bool()>& fn) {
    constexpr uid_t kNobody = 65534;
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(2);
        alarm(3);  // a write that blocks ends the child
        _exit(fn() ? 0 : 1);
    }
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A templated file that cannot be deleted (the folder is root's, the file
// the writer's) is emptied: it holds the new record only, header first.
TEST_F(ResultFiles, ATemplatedFileThatCannotBeDeletedIsEmptied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
    CResultFile f(exe_);
    configure(f, "Header=H\n");
    std::ofstream(exe_ / "Result.txt") << kBom << "H\r\nFAIL\r\n\r\n";
    ASSERT_EQ(chown((exe_ / "Result.txt").c_str(), 65534, 65534), 0);
    EXPECT_TRUE(as_nobody(dir_, [&] { return f.Write(0, 0, "", "", "", 0, "", std::nullopt, true); }));
    EXPECT_EQ(read_file(exe_ / "Result.txt"), kBom + "H\r\nPASS\r\n\r\n");
}

// A file the run reads or writes itself is never the templated file: the
// same file under another name, or the same name before the file exists.
TEST_F(ResultFiles, FilesOfTheRunAreRefused) {
    std::ofstream(exe_ / "fw.bin") << "firmware";
    fs::create_hard_link(exe_ / "fw.bin", exe_ / "copy.bin");
    fs::create_directory_symlink(exe_, dir_ / "linked_exe");
    struct Case {
        std::string name;
        RunFile run;
        fs::path kept;  // a file that stays as it is
    };
    const Case cases[] = {
        {"fw.bin", {"the firmware file", exe_ / "fw.bin"}, exe_ / "fw.bin"},
        {"copy.bin", {"the firmware file", exe_ / "fw.bin"}, exe_ / "fw.bin"},
        {"result.txt", {"the run's result.txt", exe_ / "sub" / ".." / "result.txt"}, {}},
        {"trace2.log", {"the debug log", dir_ / "linked_exe" / "trace2.log"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CResultFile f(exe_);
        f.SetRunFiles({c.run});
        configure(f, "Filename=" + c.name + "\n");
        EXPECT_EQ(f.FileNameProblem(), c.run.what);
        EXPECT_FALSE(f.Write(0, 0, "", "", "", 0, "", std::nullopt, true));
        if (!c.kept.empty()) {
            EXPECT_EQ(read_file(c.kept), "firmware");
        }
        EXPECT_FALSE(fs::exists(exe_ / "result.txt"));
        EXPECT_FALSE(fs::exists(exe_ / "trace2.log"));
        f.SetRunFiles({{"the firmware file", exe_ / "other.bin"}});
        EXPECT_EQ(f.FileNameProblem(), "");
    }
}

// result.txt of an earlier run that a job cannot remove (the Workspace is
// root's, the job user 65534's) is emptied when it is a plain file of the
// job's, or a link to one, which the write at the end then takes; a FIFO is
// never opened for good. When the Workspace's result.txt cannot be written,
// the copy the finder points at (which the write then takes) is dropped
// too.
TEST_F(ResultFiles, AResultThatCannotBeRemovedIsNeverFollowedNorWaitedOn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
    const fs::path result = ws_ / "result.txt";
    const fs::path elsewhere = dir_ / "elsewhere";
    fs::create_directories(elsewhere);
    ASSERT_EQ(chown(elsewhere.c_str(), 65534, 65534), 0);
    const fs::path copy = elsewhere / "result.txt";
    const FileFinder finder = [&](std::string_view, std::string_view) { return copy.string(); };
    auto nobodys = [](const fs::path& p, const std::string& text) {
        std::ofstream(p) << text;
        return chown(p.c_str(), 65534, 65534) == 0;
    };
    enum What { kFifo, kLink, kOwnFile, kRootsFile, kNone };
    struct Case {
        const char* name;
        What what;
        bool ws_writable;
        bool copy_dropped;
        std::string outside_dropped, outside_written;
    };
    const Case cases[] = {
        {"a FIFO", kFifo, false, true, "kept", "kept"},
        {"a link to a file outside: followed", kLink, false, false, "", "Fail,5"},
        {"a plain file of the job's: emptied", kOwnFile, false, false, "kept", "kept"},
        {"a file of root's", kRootsFile, false, true, "kept", "kept"},
        {"none, in a Workspace that takes no file", kNone, false, true, "kept", "kept"},
        {"none, in a Workspace that takes one", kNone, true, false, "kept", "kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ws_);
        fs::create_directories(ws_);
        if (c.ws_writable) {
            ASSERT_EQ(chown(ws_.c_str(), 65534, 65534), 0);
        }
        ASSERT_TRUE(nobodys(elsewhere / "outside", "kept"));
        ASSERT_TRUE(nobodys(copy, "Pass"));
        if (c.what == kFifo) {
            ASSERT_EQ(mkfifo(result.c_str(), 0666), 0);
        }
        if (c.what == kLink) fs::create_symlink(elsewhere / "outside", result);
        if (c.what == kOwnFile) {
            ASSERT_TRUE(nobodys(result, "Pass"));
        }
        if (c.what == kRootsFile) std::ofstream(result) << "Pass";

        CResultFile f(exe_);
        configure(f, "");
        EXPECT_TRUE(as_nobody(dir_, [&] {
            DropResult(true, ws_, finder, f);
            return true;
        }));
        EXPECT_EQ(read_file(elsewhere / "outside"), c.outside_dropped);
        EXPECT_EQ(!fs::exists(copy), c.copy_dropped);
        if (c.what == kOwnFile) {
            EXPECT_EQ(read_file(result), "");
        }
        if (c.what == kRootsFile) {
            EXPECT_EQ(read_file(result), "Pass");
        }

        EXPECT_TRUE(as_nobody(dir_, [&] {
            write_result(f, 5, finder);
            return true;
        }));
        EXPECT_EQ(read_file(elsewhere / "outside"), c.outside_written);
        if (c.what == kLink) {
            EXPECT_TRUE(fs::is_symlink(result));
        }
    }
}

// A link at result.txt that the job cannot remove is followed only to a
// regular file, which the job's start empties and its end's verdict fills,
// never blocking; in a folder that other accounts may change, a link or
// file of another account (root aside) is not followed. What is not
// followed keeps its content, and the link stays.
TEST_F(ResultFiles, AVerdictGoesThroughALinkOnlyToARegularFileOfTrustedOwners) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to write as another user";
    constexpr uid_t kJob = 65534, kOther = 65533;
    const fs::path result = ws_ / "result.txt";
    const fs::path own = dir_ / "own", shared = dir_ / "shared";
    auto owned = [](const fs::path& p, uid_t uid) { return lchown(p.c_str(), uid, uid) == 0; };
    auto file = [&](const fs::path& p, uid_t uid, fs::perms mode) {
        std::ofstream(p) << "Pass";
        fs::permissions(p, mode);
        return owned(p, uid);
    };
    struct Case {
        const char* name;
        bool shared_ws;
        std::function<fs::path()> plant;  // the link at result.txt; returns the file it leads to
        std::string dropped, written;     // what that file then holds
    };
    const Case cases[] = {
        {"root's link to the job's file", false,
         [&] {
             EXPECT_TRUE(file(own / "r", kJob, fs::perms(0644)));
             fs::create_symlink(own / "r", result);
             return own / "r";
         },
         "", "Fail,5"},
        {"root's link in a shared Workspace, relative, through a folder link", true,
         [&] {
             EXPECT_TRUE(file(own / "r", kJob, fs::perms(0644)));
             fs::create_directory_symlink(own, dir_ / "to_own");
             fs::create_symlink("../to_own/r", result);
             return own / "r";
         },
         "", "Fail,5"},
        {"a link to a FIFO", false,
         [&] {
             EXPECT_EQ(mkfifo((own / "r").c_str(), 0666), 0);
             EXPECT_TRUE(owned(own / "r", kJob));
             fs::create_symlink(own / "r", result);
             return fs::path();
         },
         "", ""},
        {"another account's link in a shared Workspace", true,
         [&] {
             EXPECT_TRUE(file(own / "r", kJob, fs::perms(0644)));
             fs::create_symlink(own / "r", result);
             EXPECT_TRUE(owned(result, kOther));
             return own / "r";
         },
         "Pass", "Pass"},
        {"root's link to another account's file in a shared folder", false,
         [&] {
             EXPECT_TRUE(file(shared / "r", kOther, fs::perms(0666)));
             fs::create_symlink(shared / "r", result);
             return shared / "r";
         },
         "Pass", "Pass"},
        {"root's link to another account's link in a shared folder", false,
         [&] {
             EXPECT_TRUE(file(own / "r", kJob, fs::perms(0644)));
             fs::create_symlink(own / "r", shared / "hop");
             EXPECT_TRUE(owned(shared / "hop", kOther));
             fs::create_symlink(shared / "hop", result);
             return own / "r";
         },
         "Pass", "Pass"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& d : {ws_, own, shared, dir_ / "to_own"}) fs::remove_all(d);
        fs::create_directories(ws_);
        fs::create_directories(own);
        fs::create_directories(shared);
        ASSERT_TRUE(owned(own, kJob));
        fs::permissions(shared, fs::perms(01777));
        if (c.shared_ws) fs::permissions(ws_, fs::perms(01777));
        const fs::path reached = c.plant();

        CResultFile f(exe_);
        configure(f, "");
        EXPECT_TRUE(as_nobody(dir_, [&] {
            DropResult(true, ws_, {}, f);
            return true;
        }));
        if (!reached.empty()) {
            EXPECT_EQ(read_file(reached), c.dropped);
        }
        EXPECT_TRUE(as_nobody(dir_, [&] {
            write_result(f, 5);
            return true;
        }));
        if (!reached.empty()) {
            EXPECT_EQ(read_file(reached), c.written);
        }
        EXPECT_TRUE(fs::is_symlink(result));
    }
}

// A job's start drops the templated file of an earlier run as it drops
// result.txt: removed, or emptied when it cannot be removed; a link there
// is removed, never followed; a refused name, a FIFO and anything without
// OutputResult are left alone.
TEST_F(ResultFiles, TheStartDropsTheTemplatedFileOfAnEarlierRun) {
    const std::string pass = kBom + "PASS\r\n\r\n";
    std::ofstream(dir_ / "outside") << "kept";
    struct Case {
        const char* name;
        std::string result_section;
        bool output_result;
        std::function<void()> plant;
        fs::path file;                     // where the earlier record was
        std::optional<std::string> after;  // nullopt: gone
        bool as_job = false;               // dropped by user 65534, the folder root's
    };
    const Case cases[] = {
        {"a plain file", "", true, [&] { std::ofstream(exe_ / "Result.txt") << pass; }, exe_ / "Result.txt",
         std::nullopt},
        {"a named file with a header", "Filename=out.csv\nHeader=code\n", true,
         [&] { std::ofstream(exe_ / "out.csv") << pass; }, exe_ / "out.csv", std::nullopt},
        {"a link to a file outside", "", true,
         [&] { fs::create_symlink(dir_ / "outside", exe_ / "Result.txt"); }, exe_ / "Result.txt",
         std::nullopt},
        {"a refused name", "Filename=../outside\n", true, [] {}, dir_ / "outside", "kept"},
        {"OutputResult off", "", false, [&] { std::ofstream(exe_ / "Result.txt") << pass; },
         exe_ / "Result.txt", pass},
        {"a file the job cannot remove", "", true,
         [&] {
             std::ofstream(exe_ / "Result.txt") << pass;
             ASSERT_EQ(chown((exe_ / "Result.txt").c_str(), 65534, 65534), 0);
         },
         exe_ / "Result.txt", "", true},
        {"a FIFO the job cannot remove",
         "",
         true,
         [&] {
             ASSERT_EQ(mkfifo((exe_ / "Result.txt").c_str(), 0666), 0);
             ASSERT_EQ(chown((exe_ / "Result.txt").c_str(), 65534, 65534), 0);
         },
         {},
         std::nullopt,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.as_job && geteuid() != 0) continue;
        fs::remove(exe_ / "Result.txt");
        c.plant();
        CResultFile f(exe_);
        configure(f, c.result_section);
        if (c.as_job) {
            EXPECT_TRUE(as_nobody(dir_, [&] {
                DropResult(true, ws_, {}, f);
                return true;
            }));
        } else {
            DropResult(c.output_result, ws_, {}, f);
        }
        EXPECT_EQ(read_file(dir_ / "outside"), "kept");
        if (c.file.empty()) continue;
        if (c.after) {
            EXPECT_EQ(read_file(c.file), *c.after);
        } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(c.file)));
        }
    }
}

TEST_F(ResultFiles, NothingWithoutOutputResult) {
    CResultFile f(exe_);
    configure(f, "");
    WriteResult(false, 0, "", {}, ws_, {}, f);
    EXPECT_FALSE(fs::exists(ws_ / "result.txt"));
    EXPECT_FALSE(fs::exists(exe_ / "Result.txt"));
}

}  // namespace
