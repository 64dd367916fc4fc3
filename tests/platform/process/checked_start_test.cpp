// Checked starts: a program is started only when no other account can have
// put it in place or can change what its path leads to, and then through the
// path that was checked.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "process/process.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;
using namespace zelm::process;

namespace {

// Account 65534 stands for "another account" throughout; as_other hard-codes the same id, so the
// two must change together.
constexpr uid_t kOther = 65534;

// Reads the whole file as raw bytes. A file that cannot be opened yields an empty string, which
// never equals a started path, so a marker the program never wrote fails the comparison.
std::string text_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs a shell command as the other account; its exit status.
int as_other(const std::string& command) {
    // setpriv switches both ids to 65534 and clears the supplementary groups, so only mode bits
    // for 65534 or for others grant access. The command sits inside single quotes, so it must
    // contain none itself; stderr is discarded because failed attempts are expected.
    const std::string line =
        "setpriv --reuid=65534 --regid=65534 --clear-groups sh -c '" + command + "' 2>/dev/null";
    // std::system returns a wait status. Anything but a normal exit, including a shell killed by a
    // signal, maps to -1, which callers treat as "nothing changed" because they test for 0.
    const int raw = std::system(line.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Each test builds files with chosen owners and modes under its own temp folder, then asks whether
// the start checks accept them.
class CheckedStart : public ::testing::Test {
protected:
    void SetUp() override {
        // Only root may chown files to another account, so without root every test is skipped
        // here, before any file is made.
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another account";
        ASSERT_FALSE(temp_.path().empty());
        base_ = temp_.path();
        // The other account must be able to enter the base folder. Otherwise as_other's attempts
        // would fail for lack of access rather than because of the layout being tested.
        ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);  // the other account may look in
    }

    // A folder (its parents must exist) with the mode and owner given.
    fs::path folder(const fs::path& path, mode_t mode, uid_t uid = 0) {
        // An existing folder is reused, since create_directory does not fail on it. The group is
        // set to the same number as the owner, so a folder given to 65534 also has group 65534.
        fs::create_directory(path);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
        return path;
    }
    // A program that writes the path it was started by ($0) to its first
    // argument.
    fs::path program(const fs::path& path, mode_t mode = 0755, uid_t uid = 0) {
        // The script writes "$0", the path it was started by, into the file named by its first
        // argument. The marker therefore shows which path the start actually used, not only that
        // something ran.
        std::ofstream(path) << "#!/bin/sh\nprintf %s \"$0\" >\"$1\"\n";
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        EXPECT_EQ(::chown(path.c_str(), uid, uid), 0);
        return path;
    }
    // lchown changes the owner of the link itself, not of its target. A relative target is
    // resolved from the link's own folder, as in "../d/p".
    fs::path link(const fs::path& target, const fs::path& path, uid_t uid = 0) {
        fs::create_symlink(target, path);
        EXPECT_EQ(::lchown(path.c_str(), uid, uid), 0);
        return path;
    }

    zelm::test::TempFolder temp_{"zelm_checked_start"};
    fs::path base_;
};

TEST_F(CheckedStart, OnlyAProgramNoOtherAccountCanPutInPlaceStartsThroughTheCheckedPath) {
    // Each row is one layout: `make` builds it and returns the path to start. An empty `refused`
    // means it must start through `started`; otherwise it must be refused with that text somewhere
    // in the reason.
    struct Row {
        const char* what;
        std::function<fs::path(const fs::path& at)> make;  // the path to start, made under `at`
        std::string refused;                               // part of the reason; empty: it starts
        fs::path started;  // relative to `at`: the canonical path it starts by
    };
    const Row rows[] = {
        {"own program in an own 0755 folder",
         [&](const fs::path& at) { return program(folder(at / "d", 0755) / "p"); }, "", "d/p"},
        {"program of another account",
         [&](const fs::path& at) { return program(folder(at / "d", 0755) / "p", 0755, kOther); },
         "/d/p belongs to user 65534",
         {}},
        {"program its group may write",
         [&](const fs::path& at) { return program(folder(at / "d", 0755) / "p", 0775); },
         "/d/p may be written by others (mode 0775)",
         {}},
        {"program others may write",
         [&](const fs::path& at) { return program(folder(at / "d", 0755) / "p", 0757); },
         "/d/p may be written by others (mode 0757)",
         {}},
        {"folder of another account on the path",
         [&](const fs::path& at) { return program(folder(at / "d", 0755, kOther) / "p"); },
         "/d belongs to user 65534",
         {}},
        {"folder of another account higher up",
         [&](const fs::path& at) {
             return program(folder(folder(at / "d", 0755, kOther) / "e", 0755) / "p");
         },
         "/d belongs to user 65534",
         {}},
        {"folder others may write, not sticky",
         [&](const fs::path& at) { return program(folder(at / "d", 0777) / "p"); },
         "/d may be written by others and is not sticky (mode 0777)",
         {}},
        {"folder its group may write, not sticky",
         [&](const fs::path& at) { return program(folder(folder(at / "d", 0775) / "e", 0755) / "p"); },
         "/d may be written by others and is not sticky (mode 0775)",
         {}},
        {"own program in a sticky 1777 folder",
         [&](const fs::path& at) { return program(folder(at / "d", 01777) / "p"); }, "", "d/p"},
        {"sticky folder of another account",
         [&](const fs::path& at) { return program(folder(at / "d", 01777, kOther) / "p"); },
         "/d belongs to user 65534",
         {}},
        {"own link to an own program",
         [&](const fs::path& at) { return link(program(folder(at / "d", 0755) / "p"), at / "l"); }, "",
         "d/p"},
        {"own folder link, then the program",
         [&](const fs::path& at) {
             program(folder(at / "d", 0755) / "p");
             return link("d", at / "l") / "p";
         },
         "", "d/p"},
        {"relative link up and down from a sticky folder",
         [&](const fs::path& at) {
             program(folder(at / "d", 0755) / "p");
             return link("../d/p", folder(at / "s", 01777) / "l");
         },
         "", "d/p"},
        {"own link to a program in a folder others may write",
         [&](const fs::path& at) { return link(program(folder(at / "d", 0777) / "p"), at / "l"); },
         "/d may be written by others and is not sticky",
         {}},
        {"another account's link in a sticky folder to an own program",
         [&](const fs::path& at) {
             program(folder(at / "d", 0755) / "p");
             return link(at / "d" / "p", folder(at / "s", 01777) / "l", kOther);
         },
         "/s/l belongs to user 65534",
         {}},
        {"a folder",
         [&](const fs::path& at) { return folder(at / "d", 0755); },
         "/d is not a regular file",
         {}},
    };
    // Each row gets its own folder base_/n and marker ran<n>, so one row's files cannot make
    // another row pass.
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // `at` is root's and 0755, so the only weak points are the ones the row adds below it.
        const fs::path at = folder(base_ / std::to_string(++n), 0755);
        const fs::path path = row.make(at);
        // The marker sits outside `at`, so no layout under test can already hold it.
        const fs::path marker = base_ / ("ran" + std::to_string(n));

        // The check is run on its own as well, so the test can require that spawn_checked refuses
        // for exactly the same reason.
        const CheckedPath checked = check_program(path);
        int error = -1;
        // Sentinel values: the test expects spawn_checked to overwrite both, clearing `refused` to
        // "" on success.
        std::string refused = "unset";
        Child child = spawn_checked(path, {marker.string()}, {}, &error, &refused);
        if (row.refused.empty()) {
            EXPECT_TRUE(checked) << checked.refused;
            EXPECT_EQ(checked.path, at / row.started);
            ASSERT_TRUE(child) << refused;
            ASSERT_EQ(child.wait(), WaitOutcome::Exited);
            EXPECT_EQ(child.status()->code, 0);
            EXPECT_EQ(refused, "");
            // What ran was started by the checked path, not the one given.
            EXPECT_EQ(text_of(marker), (at / row.started).string());
        } else {
            // A refusal always carries EACCES, an empty path and a reason, and spawn_checked must
            // pass that reason through unchanged.
            EXPECT_FALSE(checked);
            EXPECT_EQ(checked.error, EACCES);
            EXPECT_TRUE(checked.path.empty());
            EXPECT_NE(checked.refused.find(row.refused), std::string::npos) << checked.refused;
            EXPECT_FALSE(child);
            EXPECT_EQ(error, EACCES);
            EXPECT_EQ(refused, checked.refused);
            EXPECT_FALSE(fs::exists(marker)) << "it ran";
        }
    }
}

// A path that cannot be resolved gets the resolution errno with an empty reason, so callers can
// tell "does not resolve" from "refused".
TEST_F(CheckedStart, ResolutionFailuresAreNoRefusal) {
    folder(base_ / "d", 0755);
    program(base_ / "d" / "p");
    // The link names itself, so following it loops and resolution ends with ELOOP.
    fs::create_symlink("loop", base_ / "loop");
    struct Row {
        fs::path path;
        int error;
    };
    const Row rows[] = {{base_ / "d" / "missing", ENOENT},
                        {base_ / "d" / "p" / "x", ENOTDIR},
                        {base_ / "loop", ELOOP},
                        {"", ENOENT}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        const CheckedPath checked = check_program(row.path);
        EXPECT_EQ(checked.error, row.error);
        EXPECT_EQ(checked.refused, "");
        int error = 0;
        std::string refused = "unset";
        EXPECT_FALSE(spawn_checked(row.path, {}, {}, &error, &refused));
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(refused, "");
    }
    // A relative name is taken from the start's working folder.
    const fs::path marker = base_ / "ran";
    // A relative name is resolved against working_dir. The marker proves the start still used the
    // absolute canonical path.
    Child child = spawn_checked("p", {marker.string()}, {.working_dir = base_ / "d", .inherit_fds = {}});
    ASSERT_TRUE(child);
    ASSERT_EQ(child.wait(), WaitOutcome::Exited);
    EXPECT_EQ(text_of(marker), (base_ / "d" / "p").string());
}

// A folder that things are made in to be started later: the same checks.
TEST_F(CheckedStart, AFolderPassesAsAFolderOnAProgramsPathDoes) {
    struct Row {
        const char* what;
        std::function<fs::path(const fs::path& at)> make;
        int error;
    };
    // Error 0 passes; EACCES is a refusal and must carry a reason; ENOTDIR (a file given as a
    // folder) is a plain failure with no reason.
    const Row rows[] = {
        {"own 0755", [&](const fs::path& at) { return folder(at / "d", 0755); }, 0},
        {"sticky 1777", [&](const fs::path& at) { return folder(at / "d", 01777); }, 0},
        {"own link to an own folder",
         [&](const fs::path& at) { return link(folder(at / "d", 0755), at / "l"); }, 0},
        {"others may write, not sticky", [&](const fs::path& at) { return folder(at / "d", 0777); }, EACCES},
        {"another account's", [&](const fs::path& at) { return folder(at / "d", 0700, kOther); }, EACCES},
        {"inside another account's",
         [&](const fs::path& at) { return folder(folder(at / "d", 0755, kOther) / "e", 0755); }, EACCES},
        {"a file", [&](const fs::path& at) { return program(at / "d"); }, ENOTDIR},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path at = folder(base_ / std::to_string(++n), 0755);
        const CheckedPath checked = check_folder(row.make(at));
        EXPECT_EQ(checked.error, row.error) << checked.refused;
        // On success the path is the resolved folder: for the link row that is at/d, not at/l.
        EXPECT_EQ(checked.path, row.error == 0 ? at / "d" : fs::path());
        // A reason is present exactly when the error is EACCES.
        EXPECT_EQ(checked.refused.empty(), row.error != EACCES);
    }
}

// The path started is the canonical one: the check passes exactly when the
// other account can change neither the program nor any folder on that path
// (rename or remove one, or write the program), so that what runs is what
// was checked.
TEST_F(CheckedStart, APassedPathIsOneTheOtherAccountCannotChange) {
    struct Layout {
        const char* what;
        std::function<fs::path(const fs::path& at)> make;  // the program, made under `at`
    };
    const Layout layouts[] = {
        {"own folders",
         [&](const fs::path& at) { return program(folder(folder(at / "d", 0755) / "e", 0700) / "p"); }},
        {"sticky folder",
         [&](const fs::path& at) { return program(folder(folder(at / "d", 01777) / "e", 0755) / "p"); }},
        {"program in a sticky folder",
         [&](const fs::path& at) { return program(folder(at / "d", 01777) / "p"); }},
        {"folder others may write",
         [&](const fs::path& at) { return program(folder(folder(at / "d", 0777) / "e", 0755) / "p"); }},
        {"program in a folder others may write",
         [&](const fs::path& at) { return program(folder(at / "d", 0777) / "p"); }},
        {"folder of the other account",
         [&](const fs::path& at) {
             return program(folder(folder(at / "d", 0755, kOther) / "e", 0755) / "p");
         }},
        {"program of the other account",
         [&](const fs::path& at) { return program(folder(at / "d", 0755) / "p", 0755, kOther); }},
        {"program others may write",
         [&](const fs::path& at) { return program(folder(at / "d", 0755) / "p", 0757); }},
    };
    int n = 0;
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.what);
        const fs::path at = folder(base_ / std::to_string(++n), 0755);
        const fs::path prog = layout.make(at);
        // Each layout is first judged by the check, then actually attacked as the other account;
        // the two results must disagree.
        const bool passes = bool(check_program(prog));
        // Each entry from the program up to `at` renamed away, or the
        // program written: any that succeeds changes what the path leads to.
        std::string script = "printf x >>" + prog.string() + " && exit 0;";
        // The loop walks from the program up to, but not including, `at`; `at` is root's and 0755,
        // so it is never attacked. mv -T renames the entry itself rather than moving it into a
        // folder of that name.
        for (fs::path e = prog; e != at; e = e.parent_path())
            script += " mv -T " + e.string() + " " + e.string() + ".swapped && exit 0;";
        // The script exits 0 as soon as any one change succeeds, and 1 only if every attempt
        // failed.
        script += " exit 1";
        const bool changed = as_other(script) == 0;
        // A check that passes while the other account can change the path, or refuses when it
        // cannot, fails this test; for example, a 01777 folder holding root's "e" passes because
        // the sticky bit stops 65534 from renaming "e".
        EXPECT_NE(passes, changed) << (passes ? "passed, yet the other account changed it"
                                              : "refused, yet the other account could change nothing");
    }
}

}  // namespace
