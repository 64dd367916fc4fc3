#include "instance/instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>

#include "support/scoped_env.h"
#include "support/scoped_runtime_dir.h"
#include "support/scoped_temp_dir.h"
#include "support/temp_folder.h"
#include "system/system.h"

using namespace zelm::instance;
using zelm::test::ScopedRuntimeDir;
namespace fs = std::filesystem;
// Only the tests of the environment's own reading set it: they run with no
// other thread alive. Every other test points the private folder with
// ScopedRuntimeDir.
using zelm::test::ScopedEnv;

namespace {

// A runtime folder of the test's own inside a fresh temp folder, and debug
// lines captured.
class PrivateFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp_.path().empty());
        previous_sink_ = zelm::sys::set_debug_sink([this](std::string_view t) {
            std::lock_guard lock(mutex_);
            debug_ += t;
        });
    }
    void TearDown() override { zelm::sys::set_debug_sink(previous_sink_); }

    fs::path runtime() const { return temp_.path() / "run"; }
    fs::path folder() const { return runtime() / "tarnwick"; }
    std::string debug() {
        std::lock_guard lock(mutex_);
        return debug_;
    }

    zelm::test::TempFolder temp_{"instance_test"};
    ScopedRuntimeDir runtime_dir_{temp_.path() / "run"};

private:
    std::mutex mutex_;
    std::string debug_;
    zelm::sys::DebugSink previous_sink_;
};

fs::perms mode_of(const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::all; }

}  // namespace

TEST(WindowMessages, DatagramsAreCheckedWhole) {
    WindowMessage m;
    m.message = WM_COPYDATA;
    m.wparam = 0x12345678;
    m.copy_kind = 0xFF;
    m.copy_data = {1, 2, 3};
    const auto bytes = encode_message(m);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), kHeaderSize + 3);
    auto back = decode_message(*bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->wparam, 0x12345678u);
    EXPECT_EQ(back->copy_data, m.copy_data);

    auto edit = [&](auto change) {
        auto b = *bytes;
        change(b);
        return b;
    };
    const std::vector<uint8_t> bad[] = {
        {},
        std::vector<uint8_t>(bytes->begin(), bytes->begin() + kHeaderSize - 1),
        edit([](auto& b) { b[0] = 'X'; }),
        edit([](auto& b) { b[20] = 4; }),  // count beyond the datagram
        edit([](auto& b) { b[20] = 2; }),  // count short of it
        edit([](auto& b) { b[23] = 0x80; }),
        edit([](auto& b) { b.pop_back(); }),
    };
    for (const auto& b : bad) EXPECT_FALSE(decode_message(b)) << b.size();

    m.copy_data.assign(kMaxDatagram, 0);
    EXPECT_FALSE(encode_message(m)) << "larger than one datagram";
}

TEST_F(PrivateFolderTest, PostedMessageArrives) {
    fs::create_directory(runtime());
    const std::string name = class_window_name("{" + zelm::sys::new_uuid() + "}");
    EXPECT_FALSE(window_exists(name));
    WindowMessage m;
    m.message = WM_ACTIVATE;
    m.wparam = 1;
    EXPECT_FALSE(post_message(name, m)) << "no such window";
    auto window = WindowSocket::bind(name);
    ASSERT_TRUE(window);
    EXPECT_EQ(window.path(), folder() / name);
    EXPECT_EQ(mode_of(folder()), fs::perms::owner_all);
    EXPECT_EQ(fs::symlink_status(window.path()).type(), fs::file_type::socket);
    int error = 0;
    EXPECT_FALSE(WindowSocket::bind(name, &error));
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_TRUE(window_exists(name));
    EXPECT_FALSE(window.receive());
    ASSERT_TRUE(post_message(name, m));
    auto got = window.receive();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->message, WM_ACTIVATE);
    EXPECT_EQ(got->wparam, 1u);
    EXPECT_EQ(window.dropped(), 0u);

    // The path goes with the window.
    window = WindowSocket();
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / name)));
    EXPECT_FALSE(window_exists(name));
    EXPECT_EQ(handle_window_name(0xAB12), "wnd-AB12");
    EXPECT_EQ(class_window_name("{F272429E-A7CE-4D19-B4B8-80D46DDEA05A}"),
              "{F272429E-A7CE-4D19-B4B8-80D46DDEA05A}");
}

TEST_F(PrivateFolderTest, DatagramsOfAnotherUserAreDropped) {
    fs::create_directory(runtime());
    auto window = WindowSocket::bind(handle_window_name(0x5A5A));
    ASSERT_TRUE(window);
    // This user's datagrams as a receiver of another user sees them.
    window.accept_only(::getuid() + 1);
    WindowMessage m;
    m.message = WM_CLOSE;
    ASSERT_TRUE(post_message(handle_window_name(0x5A5A), m));
    EXPECT_FALSE(window.receive());
    EXPECT_EQ(window.dropped(), 1u);
    window.accept_only(::getuid());
    ASSERT_TRUE(post_message(handle_window_name(0x5A5A), m));
    EXPECT_TRUE(window.receive());
}

// A socket left by a process that ended does not keep its name; a live
// window does, and stays where it is.
TEST_F(PrivateFolderTest, StaleSocketOfAnEndedProcessIsReplaced) {
    fs::create_directory(runtime());
    const std::string name = handle_window_name(0x77);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        auto w = WindowSocket::bind(name);
        ::_exit(w ? 0 : 1);  // ends without closing: the path stays
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(fs::symlink_status(folder() / name).type(), fs::file_type::socket) << "left behind";
    EXPECT_FALSE(window_exists(name));

    int error = 0;
    auto window = WindowSocket::bind(name, &error);
    ASSERT_TRUE(window) << std::strerror(error);
    EXPECT_FALSE(WindowSocket::bind(name, &error));
    EXPECT_EQ(error, EADDRINUSE);
    WindowMessage m;
    m.message = WM_ACTIVATE;
    ASSERT_TRUE(post_message(name, m));
    EXPECT_TRUE(window.receive()) << "the live window kept its path";

    // Something that is not a socket is never removed.
    { std::ofstream(folder() / "wnd-78") << "x"; }
    EXPECT_FALSE(WindowSocket::bind("wnd-78", &error));
    EXPECT_EQ(error, EADDRINUSE);
    EXPECT_TRUE(fs::is_regular_file(folder() / "wnd-78"));
}

// A forked child that drops its copy of a window leaves the parent's path.
TEST_F(PrivateFolderTest, ForkedChildLeavesTheParentsPath) {
    fs::create_directory(runtime());
    auto window = WindowSocket::bind(handle_window_name(0x79));
    ASSERT_TRUE(window);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        window = WindowSocket();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(window_exists(handle_window_name(0x79)));
}

TEST_F(PrivateFolderTest, FolderIsRefusedUnlessPrivate) {
    struct Case {
        const char* what;
        std::function<void(const fs::path& folder)> make;
        std::string reason;
        bool needs_root = false;
    };
    const Case cases[] = {
        {"a link to a private folder",
         [](const fs::path& f) {
             fs::create_directory(f.parent_path() / "elsewhere");
             fs::permissions(f.parent_path() / "elsewhere", fs::perms::owner_all);
             fs::create_directory_symlink(f.parent_path() / "elsewhere", f);
         },
         " is a link"},
        {"a file", [](const fs::path& f) { std::ofstream(f) << "x"; }, " is not a folder"},
        {"a folder others may enter",
         [](const fs::path& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
         },
         " is open to other users (mode 711)"},
        {"a folder others may write",
         [](const fs::path& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::all);
         },
         " is open to other users (mode 777)"},
        // Owned by another user in our own group: the owner is the user, not
        // the group.
        {"a folder of another user whose group is ours",
         [](const fs::path& f) {
             fs::create_directory(f);
             fs::permissions(f, fs::perms::owner_all);
             ASSERT_EQ(::chown(f.c_str(), 65534, ::getgid()), 0);
         },
         " belongs to user 65534, not to " + std::to_string(::getuid()), true},
    };
    for (const auto& c : cases) {
        if (c.needs_root && ::geteuid() != 0) continue;  // only root gives a folder away
        fs::remove_all(runtime());
        fs::create_directory(runtime());
        c.make(folder());
        std::string reason;
        EXPECT_FALSE(private_folder(&reason)) << c.what;
        EXPECT_EQ(reason, "private folder refused: " + folder().string() + c.reason) << c.what;
        EXPECT_NE(debug().find("tarnwick: " + reason + "\n"), std::string::npos) << c.what;
        int error = 0;
        EXPECT_FALSE(WindowSocket::bind("wnd-1", &error)) << c.what;
        EXPECT_EQ(error, EACCES) << c.what;
        EXPECT_FALSE(post_message("wnd-1", WindowMessage{})) << c.what;
        LockState state = LockState::Acquired;
        EXPECT_FALSE(InstanceLock::acquire("name", state, &reason).held()) << c.what;
        EXPECT_EQ(state, LockState::Failed) << c.what;
    }
    const ScopedRuntimeDir relative_set("run");
    std::string reason;
    EXPECT_FALSE(private_folder(&reason));
    EXPECT_EQ(reason, "private folder refused: the runtime folder is not an absolute path: run");
}

// Without a runtime folder set by the program the candidates of the
// environment are tried in turn: XDG_RUNTIME_DIR, HOME, the temp folder; a
// refused one is logged and the next one tried.
TEST_F(PrivateFolderTest, CandidatesOfTheEnvironmentAreTriedInTurn) {
    const ScopedRuntimeDir from_environment({});
    const fs::path home = temp_.path() / "home";
    const fs::path temp = temp_.path() / "tmp";
    fs::create_directories(home);
    fs::create_directories(temp);
    fs::create_directories(runtime() / "tarnwick");
    fs::permissions(runtime() / "tarnwick", fs::perms::owner_all | fs::perms::group_all);
    const zelm::test::ScopedTempDir temp_dir(temp);
    const fs::path in_home = home / ".cache" / "tarnwick" / "run";
    const fs::path in_temp = temp / ("tarnwick-" + std::to_string(::getuid()));
    const std::string open_runtime = (runtime() / "tarnwick").string() + " is open to other users (mode 770)";
    const std::string no_home = "/nonexistent/.cache: cannot make the folder: No such file or directory";
    struct Case {
        const char* what;
        std::optional<std::string> xdg, home;
        std::optional<fs::path> found;
        std::string refused;
    };
    const Case cases[] = {
        {"a relative runtime folder", "run", home.string(), in_home,
         "XDG_RUNTIME_DIR is not an absolute path: run"},
        {"a runtime folder open to others", runtime().string(), home.string(), in_home, open_runtime},
        {"no runtime folder and no usable home", std::nullopt, "/nonexistent", in_temp, no_home},
        {"a relative home", runtime().string(), "home", in_temp,
         open_runtime + "; HOME is not an absolute path: home"},
    };
    for (const auto& c : cases) {
        ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg);
        ScopedEnv home_env("HOME", c.home);
        std::string reason = "unchanged";
        EXPECT_EQ(private_folder(&reason), c.found) << c.what;
        EXPECT_EQ(reason, "") << c.what;
        EXPECT_NE(
            debug().find("tarnwick: private folder refused: " + c.refused + "; using " + c.found->string()),
            std::string::npos)
            << c.what << "\n"
            << debug();
        EXPECT_EQ(mode_of(*c.found), fs::perms::owner_all) << c.what;
    }

    // The temp folder's candidate too: taken by a link, the last one fails.
    fs::remove_all(in_temp);
    fs::create_directory_symlink(home, in_temp);
    ScopedEnv xdg("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv no_home_env("HOME", "/nonexistent");
    std::string reason;
    EXPECT_FALSE(private_folder(&reason));
    EXPECT_EQ(reason, "private folder refused: " + no_home + "; " + in_temp.string() + " is a link");
    int error = 0;
    EXPECT_FALSE(WindowSocket::bind("wnd-5", &error));
    EXPECT_EQ(error, EACCES);

    // A temp folder where others may rename our folder away is not used:
    // writable by others and not sticky, or another user's.
    fs::remove(in_temp);
    const std::string not_sticky = " is writable by other users and not sticky";
    struct Parent {
        fs::perms mode;
        uid_t owner;
        std::string refused;  // empty: used
    };
    const auto sticky = fs::perms::all | fs::perms::sticky_bit;
    const Parent parents[] = {
        {fs::perms::all, ::getuid(), not_sticky},
        {fs::perms::owner_all | fs::perms::group_all, ::getuid(), not_sticky},
        {sticky, 65534, " belongs to user 65534, not to root or " + std::to_string(::getuid())},
        {sticky, ::getuid(), ""},
    };
    for (const auto& p : parents) {
        if (p.owner != ::getuid() && ::geteuid() != 0) continue;  // only root gives a folder away
        ASSERT_EQ(::chown(temp.c_str(), p.owner, ::getgid()), 0);
        fs::permissions(temp, p.mode);
        const auto found = private_folder(&reason);
        if (p.refused.empty()) {
            EXPECT_EQ(found, in_temp) << reason;
            continue;
        }
        EXPECT_FALSE(found) << p.refused;
        EXPECT_EQ(reason, "private folder refused: " + no_home + "; " + temp.string() + p.refused);
        EXPECT_FALSE(fs::exists(in_temp)) << p.refused;
    }
}

TEST_F(PrivateFolderTest, HomeCacheWithoutRuntimeFolder) {
    const ScopedRuntimeDir from_environment({});
    ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    ScopedEnv home("HOME", temp_.path().string());
    const auto found = private_folder();
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, temp_.path() / ".cache" / "tarnwick" / "run");
    EXPECT_EQ(mode_of(*found), fs::perms::owner_all);
    EXPECT_EQ(mode_of(found->parent_path()), fs::perms::owner_all);
    auto window = WindowSocket::bind("wnd-2");
    ASSERT_TRUE(window);
    EXPECT_EQ(window.path(), *found / "wnd-2");
}

// A runtime folder set by the program stands in for XDG_RUNTIME_DIR while it
// is set; the environment's counts again once it is cleared.
TEST(RuntimeFolder, SetFolderStandsInForTheEnvironment) {
    const zelm::test::TempFolder temp("instance_test");
    ASSERT_FALSE(temp.path().empty());
    fs::create_directory(temp.path() / "env");
    fs::create_directory(temp.path() / "set");
    ScopedEnv env("XDG_RUNTIME_DIR", (temp.path() / "env").string());
    {
        const ScopedRuntimeDir set(temp.path() / "set");
        EXPECT_EQ(private_folder(), temp.path() / "set" / "tarnwick");
        auto window = WindowSocket::bind("wnd-4");
        ASSERT_TRUE(window);
        EXPECT_EQ(window.path(), temp.path() / "set" / "tarnwick" / "wnd-4");
        EXPECT_FALSE(fs::exists(temp.path() / "env" / "tarnwick"));
    }
    EXPECT_EQ(private_folder(), temp.path() / "env" / "tarnwick");
    EXPECT_EQ(mode_of(temp.path() / "env" / "tarnwick"), fs::perms::owner_all);
}

// Two runtime folders are two worlds: a window or a lock in one is not seen
// from the other.
TEST_F(PrivateFolderTest, RuntimeFoldersDoNotSeeEachOther) {
    const std::string name = "{" + zelm::sys::new_uuid() + "}";
    fs::create_directory(runtime());
    auto window = WindowSocket::bind(name);
    ASSERT_TRUE(window);
    LockState state = LockState::Failed;
    auto lock = InstanceLock::acquire(name, state);
    ASSERT_EQ(state, LockState::Acquired);

    fs::create_directory(temp_.path() / "other");
    const ScopedRuntimeDir other(temp_.path() / "other");
    EXPECT_FALSE(window_exists(name));
    auto second = WindowSocket::bind(name);
    EXPECT_TRUE(second);
    auto second_lock = InstanceLock::acquire(name, state);
    EXPECT_EQ(state, LockState::Acquired);
}

// A runtime folder too long for a socket address gives an error and a
// debug line, never a path cut short.
TEST_F(PrivateFolderTest, PathTooLongForASocketIsRefused) {
    fs::path deep = temp_.path();
    while ((deep / "tarnwick" / "wnd-1").native().size() <= kMaxSocketPath) deep /= "d";
    fs::create_directories(deep);
    const ScopedRuntimeDir longer(deep);
    const fs::path expected = deep / "tarnwick" / "wnd-1";
    ASSERT_EQ(expected.native().size(), kMaxSocketPath + 1);
    int error = 0;
    EXPECT_FALSE(window_path("wnd-1", &error));
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_FALSE(WindowSocket::bind("wnd-1", &error));
    EXPECT_EQ(error, ENAMETOOLONG);
    EXPECT_FALSE(post_message("wnd-1", WindowMessage{}));
    EXPECT_NE(debug().find("window path too long for a socket address (108 bytes, at most 107): " +
                           expected.string()),
              std::string::npos);
    // One byte less fits.
    EXPECT_TRUE(WindowSocket::bind("wnd-", &error)) << std::strerror(error);
    for (const char* bad : {"", ".", "..", "a/b"}) {
        EXPECT_FALSE(window_path(bad, &error)) << bad;
        EXPECT_EQ(error, EINVAL) << bad;
    }
}

TEST_F(PrivateFolderTest, SecondHolderIsRefusedUntilTheFirstLetsGo) {
    fs::create_directory(runtime());
    const std::string name = "{" + zelm::sys::new_uuid() + "}";
    LockState state = LockState::Failed;
    auto first = InstanceLock::acquire(name, state);
    EXPECT_EQ(state, LockState::Acquired);
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(fs::is_regular_file(folder() / (name + ".lock")));
    auto second = InstanceLock::acquire(name, state);
    EXPECT_EQ(state, LockState::HeldElsewhere);
    EXPECT_FALSE(second.held());
    auto other = InstanceLock::acquire(name + "2", state);
    EXPECT_EQ(state, LockState::Acquired) << "another name is another lock";
    first = InstanceLock();
    auto third = InstanceLock::acquire(name, state);
    EXPECT_EQ(state, LockState::Acquired);

    for (const char* bad : {"", ".", "..", "a/b"}) {
        std::string reason;
        InstanceLock::acquire(bad, state, &reason);
        EXPECT_EQ(state, LockState::Failed) << bad;
        EXPECT_FALSE(reason.empty()) << bad;
    }
    // A lock file that is a link is not followed.
    fs::create_symlink(temp_.path() / "target", folder() / "linked.lock");
    std::string reason;
    InstanceLock::acquire("linked", state, &reason);
    EXPECT_EQ(state, LockState::Failed);
    EXPECT_NE(reason.find("cannot open the lock file"), std::string::npos) << reason;
    EXPECT_FALSE(fs::exists(temp_.path() / "target"));
}

// Whatever stands where the lock file goes and is no regular file is never
// taken as the lock; why is logged.
TEST_F(PrivateFolderTest, WhatIsNoLockFileIsNeverTheLock) {
    fs::create_directory(runtime());
    ASSERT_TRUE(private_folder());
    struct Case {
        const char* name;
        std::function<void(const fs::path& file)> make;
        std::string reason;
    };
    const Case cases[] = {
        {"fifo", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         " is not a regular file"},
        {"folder", [](const fs::path& f) { fs::create_directory(f); },
         ": cannot open the lock file: Is a directory"},
    };
    for (const auto& c : cases) {
        const fs::path file = folder() / (std::string(c.name) + ".lock");
        c.make(file);
        LockState state = LockState::Acquired;
        std::string reason;
        EXPECT_FALSE(InstanceLock::acquire(c.name, state, &reason).held()) << c.name;
        EXPECT_EQ(state, LockState::Failed) << c.name;
        EXPECT_EQ(reason, file.string() + c.reason) << c.name;
        EXPECT_NE(debug().find("tarnwick: single-instance lock refused: " + reason + "\n"), std::string::npos)
            << c.name;
    }
}

namespace {

// The window names of a folder: every socket in it.
std::vector<std::string> sockets_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.symlink_status().type() == fs::file_type::socket) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a forked child and returns its wait status.
int in_child(const std::function<void()>& body) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        body();
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid ? status : -1;
}

// A socket bound at a path, as another copy binds it once the folder was
// emptied under this one.
zelm::sys::UniqueFd bind_at(const fs::path& path) {
    zelm::sys::UniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (!fd || ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
    return fd;
}

}  // namespace

// The paths of a process's windows go however it ends: with their objects,
// by exit() with the windows still open, by _exit after remove_own_windows,
// by a signal once remove_windows_on_signals is set; a signal that was
// ignored at the start stays ignored. A forked child leaves its parent's,
// and a path removed under a window and bound by another socket stays.
TEST_F(PrivateFolderTest, WindowPathsGoHoweverTheProcessEnds) {
    fs::create_directory(runtime());
    auto parents = WindowSocket::bind(handle_window_name(0x100));
    ASSERT_TRUE(parents);
    struct Case {
        const char* what;
        std::function<void(std::vector<WindowSocket>& windows)> end;
        int signal = 0;  // that ends the child
    };
    const Case cases[] = {
        {"destroyed",
         [](auto& windows) {
             windows.clear();
             ::_exit(0);
         }},
        {"exit", [](auto&) { std::exit(0); }},
        {"_exit",
         [](auto&) {
             remove_own_windows();
             ::_exit(0);
         }},
        {"SIGTERM",
         [](auto&) {
             remove_windows_on_signals();
             ::raise(SIGTERM);
         },
         SIGTERM},
        {"SIGHUP ignored (nohup)",
         [](auto&) {
             ::signal(SIGHUP, SIG_IGN);
             remove_windows_on_signals();
             ::raise(SIGHUP);
             std::exit(window_exists(handle_window_name(0x101)) ? 0 : 4);
         }},
    };
    for (const auto& c : cases) {
        const int status = in_child([&] {
            // Open to the end: only the first end destroys them.
            std::vector<WindowSocket> windows;
            for (const auto& name :
                 {handle_window_name(0x101), class_window_name("class"), handle_window_name(0x102)})
                windows.push_back(WindowSocket::bind(name));
            if (!std::all_of(windows.begin(), windows.end(), [](const auto& w) { return bool(w); }))
                ::_exit(3);
            // 0x102's path removed under it and bound by another socket.
            ::unlink(windows.back().path().c_str());
            const auto other = bind_at(windows.back().path());
            if (!other) ::_exit(3);
            c.end(windows);
        });
        if (c.signal != 0)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << c.what << " " << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.what << " " << status;
        EXPECT_EQ(sockets_in(folder()), (std::vector<std::string>{"wnd-100", "wnd-102"})) << c.what;
    }
    EXPECT_TRUE(window_exists(handle_window_name(0x100)));
    parents = WindowSocket();
    EXPECT_EQ(sockets_in(folder()), std::vector<std::string>{"wnd-102"}) << "the other socket's";
}

// Binding sweeps the folder: every socket whose process ended without
// removing it goes (not only one at the name being bound); live windows and
// what is no socket stay.
TEST_F(PrivateFolderTest, BindingSweepsDeadSockets) {
    fs::create_directory(runtime());
    auto live = WindowSocket::bind(handle_window_name(0x200));
    ASSERT_TRUE(live);
    const int status = in_child([] {
        WindowSocket left[3];
        for (uint32_t i = 0; i < 3; ++i) left[i] = WindowSocket::bind(handle_window_name(0x201 + i));
        ::_exit(left[0] && left[1] && left[2] ? 0 : 3);  // ends without removing them
    });
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(sockets_in(folder()), (std::vector<std::string>{"wnd-200", "wnd-201", "wnd-202", "wnd-203"}));
    { std::ofstream(folder() / "wnd-204") << "x"; }

    auto other = WindowSocket::bind(handle_window_name(0x300));
    ASSERT_TRUE(other);
    EXPECT_EQ(sockets_in(folder()), (std::vector<std::string>{"wnd-200", "wnd-300"}));
    EXPECT_TRUE(fs::is_regular_file(folder() / "wnd-204"));
    EXPECT_TRUE(window_exists(handle_window_name(0x200)));
}

// Another user (root only: the test changes its user) who makes the folder
// first does not get this user's windows or lock: the folder is refused.
TEST_F(PrivateFolderTest, FolderOfAnotherUserIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    fs::create_directory(runtime());
    fs::permissions(runtime(), fs::perms::all);
    fs::permissions(temp_.path(), fs::perms::all);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        ::_exit(private_folder() ? 0 : 3);  // theirs, for them
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(fs::symlink_status(folder()).type(), fs::file_type::directory);

    std::string reason;
    EXPECT_FALSE(private_folder(&reason));
    EXPECT_EQ(reason, "private folder refused: " + folder().string() + " belongs to user 65534, not to 0");
    int error = 0;
    EXPECT_FALSE(WindowSocket::bind("wnd-3", &error));
    EXPECT_EQ(error, EACCES);
    LockState state = LockState::Acquired;
    InstanceLock::acquire("name", state);
    EXPECT_EQ(state, LockState::Failed);
    EXPECT_TRUE(fs::is_empty(folder())) << "nothing of ours in their folder";
}

// The folder checked is the folder used: renamed away after the check, with
// another put in its place, it still gets the windows and the lock, and the
// folder now at its path gets nothing.
TEST_F(PrivateFolderTest, FolderSwappedAfterTheCheckGetsNothing) {
    fs::create_directory(runtime());
    ASSERT_EQ(private_folder(), folder());
    const fs::path moved = runtime() / "moved";
    fs::rename(folder(), moved);
    fs::create_directory(folder());
    fs::permissions(folder(), fs::perms::all);

    auto window = WindowSocket::bind(handle_window_name(0x6));
    ASSERT_TRUE(window);
    LockState state = LockState::Failed;
    const auto lock = InstanceLock::acquire("name", state);
    EXPECT_EQ(state, LockState::Acquired);
    EXPECT_TRUE(fs::is_empty(folder()));
    EXPECT_EQ(sockets_in(moved), std::vector<std::string>{"wnd-6"});
    EXPECT_TRUE(fs::is_regular_file(moved / "name.lock"));
    EXPECT_TRUE(post_message(handle_window_name(0x6), WindowMessage{}));
    EXPECT_TRUE(window.receive());
}
