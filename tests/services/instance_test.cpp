/*
 * Tests CheckSingleInstance and the hidden instance window it sets up. InstanceTest starts each
 * test as the lock holder: SetUp runs CheckSingleInstance first, then binds a socket under a
 * handle name that stands for a master window. deliver encodes an InstanceRecord, posts it to the
 * class name and pumps it at once; reply reads what the hidden window sends back to that socket.
 * Other tests start the child program, fork into user 65534 (root only) or use SingleInstanceTest,
 * whose copies take no lock of the fixture's own, to check lock and private-folder failures.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "instance/instance_record.h"
#include "process/process.h"
#include "services_fixture.h"
#include "system/unique_fd.h"

using namespace zelm::instance;
using zelm::test::fresh_guid;
using zelm::test::RecordingHost;

namespace {

// Each test owns the single-instance lock, the class window and the hidden window in state_, with
// host_ recording what the records make the copy do.
class InstanceTest : public zelm::test::ServicesTest {
protected:
    // A master's window and a record sent to the hidden window as it sends
    // them (WM_COPYDATA, dwData 0xFF), handled at once.
    static constexpr uint32_t kMasterHandle = 0x00ABC123;

    void SetUp() override {
        ServicesTest::SetUp();
        guid_ = fresh_guid();
        // The GUID is fresh, so no other copy holds its lock and this call must let the copy run
        // and bind the class name.
        ASSERT_TRUE(CheckSingleInstance(state_, &host_, guid_, true));
        // The pid is added so that test processes running side by side bind different names.
        // reply() reads this socket, so the hidden window must address its replies by the wparam
        // that deliver sends, which is the same sum.
        master_ = WindowSocket::bind(handle_window_name(kMasterHandle + static_cast<uint32_t>(::getpid())));
        ASSERT_TRUE(master_);
    }

    // Must give the same sum as SetUp; both wrap the same way in uint32_t, so they always agree.
    uint32_t master_handle() const { return kMasterHandle + static_cast<uint32_t>(::getpid()); }

    // Value-initialised, so every field not set here, including every text field, starts at zero.
    // The sender name "master" is what EveryQueryIsAnswered later finds in state_.sender_name.
    static InstanceRecord record(RecordCategory category, uint32_t type, uint32_t value = 0) {
        InstanceRecord r{};
        r.category = static_cast<uint32_t>(category);
        r.type = type;
        r.value = value;
        SetRecordText(r.sender_name, "master");
        return r;
    }

    // Posts the record to the hidden window's class name and pumps it.
    void deliver(const InstanceRecord& r, uint32_t kind = 0xFF, size_t size = sizeof(InstanceRecord)) {
        WindowMessage m;
        m.message = WM_COPYDATA;
        m.wparam = master_handle();
        m.copy_kind = kind;
        // The payload is resized after encoding so a test can send a record of the wrong length;
        // the default size leaves it whole.
        m.copy_data = EncodeInstanceRecord(r);
        m.copy_data.resize(size);
        ASSERT_TRUE(post_message(class_window_name(guid_), m));
        // Exactly one message must be handled, even one whose payload is then ignored:
        // MalformedRecordsAreBounded sends a short record through here and the assertion still
        // holds.
        ASSERT_EQ(PumpInstanceWindow(state_), 1u);
    }

    // Returns nullopt when nothing is waiting, so the tests can check that no reply came. A reply
    // must carry dwData 1 and the hidden window's handle as wparam.
    std::optional<InstanceRecord> reply() {
        auto m = master_.receive();
        if (!m) return std::nullopt;
        EXPECT_EQ(m->message, WM_COPYDATA);
        EXPECT_EQ(m->copy_kind, 1u);
        EXPECT_EQ(m->wparam, state_.hidden_window);
        return DecodeInstanceRecord(m->copy_data);
    }

    std::string guid_;
    WindowSocket master_;
};

}  // namespace

// Each case starts the child program with this fixture's GUID and runtime folder. A refused child
// ends with status 255 and first asks the holder to activate, which shows up only after this copy
// pumps its window.
TEST_F(InstanceTest, SecondCopyIsRefusedUnlessAllowed) {
    struct Case {
        bool only_one;
        bool shift;
        int exit_status;
        bool activates_first;
    };
    // Fields are only_one, shift, the expected exit status and whether the holder is activated.
    const Case cases[] = {
        {true, false, 255, true},  // 888, outside 0..255
        {false, false, 0, false},  // MultiInstance
        {true, true, 0, false},    // Shift held at start
    };
    for (const auto& c : cases) {
        auto child = zelm::process::spawn(
            ZELM_INSTANCE_CHILD, {guid_, c.only_one ? "1" : "0", c.shift ? "1" : "0", runtime().string()});
        ASSERT_TRUE(child);
        ASSERT_EQ(child.wait(), zelm::process::WaitOutcome::Exited);
        EXPECT_EQ(child.status()->value(), c.exit_status) << c.only_one << c.shift;
        // Cleared before pumping, so each case counts only the activation its own child asked for.
        host_.activations = 0;
        // The count of handled messages is not checked: a child that was let run posts nothing.
        PumpInstanceWindow(state_);
        EXPECT_EQ(host_.activations, c.activates_first ? 1 : 0) << c.only_one << c.shift;
    }
}

// A refused copy in this process does not end it: the exit hook records 888 in exits_ and
// CheckSingleInstance returns false. The activation request it sends reaches the fixture's window.
TEST_F(InstanceTest, RefusedCopyInThisProcessEndsWith888) {
    ServiceState second;
    EXPECT_FALSE(CheckSingleInstance(second, nullptr, guid_, true));
    EXPECT_EQ(exits_, std::vector<int>{888});
    EXPECT_TRUE(logged("There is already an instance of this application running. (MUTEX)"));
    EXPECT_TRUE(logged("the instance already exist.\n"));
    PumpInstanceWindow(state_);
    EXPECT_EQ(host_.activations, 1);
    // States made in the test are not reset by TearDown, which resets only state_.
    ResetServiceState(second);
}

// The class name belongs to the copy that holds the lock: a copy refused
// beside it, or let run beside it, never takes the name, even while the
// holder has not bound it yet; the holder takes it also when only_one is
// off.
TEST_F(InstanceTest, OnlyTheLockHolderTakesTheClassName) {
    // Stands for a holder that has the lock but no class name yet.
    state_.class_window = WindowSocket();  // the holder, before it binds the name
    ServiceState refused;
    EXPECT_FALSE(CheckSingleInstance(refused, nullptr, guid_, true));
    EXPECT_EQ(exits_, std::vector<int>{888});
    EXPECT_FALSE(refused.class_window);
    ServiceState beside;
    EXPECT_TRUE(CheckSingleInstance(beside, nullptr, guid_, false));
    EXPECT_FALSE(beside.lock.held());
    EXPECT_FALSE(beside.class_window);
    // Checks that the name stayed free through both calls: neither copy bound it in the gap.
    EXPECT_FALSE(window_exists(class_window_name(guid_)));
    ResetServiceState(refused);
    ResetServiceState(beside);

    // Ending the holder frees the lock so that "alone" can take it; TearDown resets state_ again.
    ResetServiceState(state_);  // the holder ends
    // A copy let run beside others takes no lock, so a later single copy
    // still runs, and that one takes the class name.
    ServiceState let_run;
    EXPECT_TRUE(CheckSingleInstance(let_run, nullptr, guid_, false));
    EXPECT_FALSE(let_run.lock.held());
    EXPECT_FALSE(let_run.class_window);
    ServiceState alone;
    EXPECT_TRUE(CheckSingleInstance(alone, nullptr, guid_, true));
    EXPECT_TRUE(alone.lock.held());
    EXPECT_TRUE(alone.class_window);
    // Still only the one exit from "refused": neither later copy was taken for a second one.
    EXPECT_EQ(exits_, std::vector<int>{888});
    ResetServiceState(let_run);
    ResetServiceState(alone);
}

// Any local user can bind an abstract socket name first; the windows no
// longer live there, so a name taken that way changes nothing.
TEST_F(InstanceTest, AbstractNameTakenFirstIsNotSeen) {
    const std::string guid = fresh_guid();
    // The abstract name this user's class window could have used for this GUID.
    const std::string taken = "tarnwick-" + std::to_string(::getuid()) + "-" + guid;
    zelm::sys::UniqueFd squatter(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path[0] stays zero from the value-initialisation, which makes the address abstract; the
    // name follows without a terminator.
    std::memcpy(addr.sun_path + 1, taken.data(), taken.size());
    // The address length counts the leading zero byte and the name, and nothing after it.
    ASSERT_EQ(::bind(squatter.get(), reinterpret_cast<const sockaddr*>(&addr),
                     static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + taken.size())),
              0);
    ServiceState mine;
    RecordingHost host;
    // A host of its own, so the activation below is counted apart from host_.
    EXPECT_TRUE(CheckSingleInstance(mine, &host, guid, true));
    EXPECT_TRUE(logged("the instance not found.\n"));
    ASSERT_TRUE(mine.class_window) << "this user's class name is free";
    EXPECT_TRUE(exits_.empty());
    WindowMessage activate;
    activate.message = WM_ACTIVATE;
    ASSERT_TRUE(post_message(class_window_name(guid), activate));
    EXPECT_EQ(PumpInstanceWindow(mine), 1u);
    EXPECT_EQ(host.activations, 1);
    char byte;
    // With nothing queued, a non-blocking recv fails, so nothing was sent to the squatter's name.
    EXPECT_LT(::recv(squatter.get(), &byte, 1, MSG_DONTWAIT), 0) << "nothing went to the other name";
    ResetServiceState(mine);
}

// Rejected forms: empty, without braces, with a trailing character, with a wrong separator, and a
// path-like text. A rejected GUID leaves name empty.
TEST_F(InstanceTest, GuidMustBeRegistryForm) {
    for (const char* bad :
         {"", "F272429E-A7CE-4D19-B4B8-80D46DDEA05A", "{F272429E-A7CE-4D19-B4B8-80D46DDEA05A}x",
          "{F272429E/A7CE-4D19-B4B8-80D46DDEA05A}", "{../../../../tmp/evil-0000-000000000000}"}) {
        ServiceState s;
        EXPECT_FALSE(CheckSingleInstance(s, nullptr, bad, true)) << bad;
        EXPECT_TRUE(s.name.empty());
    }
    ServiceState lower;
    std::string g = fresh_guid();
    // The GUID is lowercased before the call; the name kept is 38 characters (36 plus two braces)
    // and holds no lowercase hex letter.
    for (auto& c : g) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(CheckSingleInstance(lower, nullptr, g, false));
    EXPECT_EQ(lower.name.size(), 38u);
    EXPECT_EQ(lower.name.find_first_of("abcdef"), std::string::npos);
    // The second call on the same state returns true even for a text that is not a GUID: the name
    // is only set once.
    EXPECT_TRUE(CheckSingleInstance(lower, nullptr, "anything", false)) << "set once";
    ResetServiceState(lower);
}

// Query types 0, 1 and 2 are answered with category 2 and the hidden window as sender; type 3 gets
// no reply.
TEST_F(InstanceTest, EveryQueryIsAnswered) {
    deliver(record(RecordCategory::Query, 0));
    auto r = reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->category, 2u);
    EXPECT_EQ(r->type, 0u);
    EXPECT_EQ(r->value, state_.hidden_window);
    EXPECT_EQ(r->sender_window, state_.hidden_window);

    deliver(record(RecordCategory::Query, 1));
    r = reply();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->value, state_.module_handle);
    EXPECT_NE(r->value, 0u);

    deliver(record(RecordCategory::Query, 2));
    r = reply();
    ASSERT_TRUE(r);
    // The version text comes from the record set in the fixture's SetUp.
    EXPECT_EQ(RecordText(r->reply_text), "2.4.0.17");
    EXPECT_EQ(r->reply_length, 16u);

    deliver(record(RecordCategory::Query, 3));
    EXPECT_FALSE(reply()) << "no reply to an unknown query";
    // The sender name is taken from the last record handled, including the unanswered one.
    EXPECT_EQ(state_.sender_name, "master");
}

// Command 3 only logs. Command 4 logs and shows an unowned Warning box, but only when its text is
// not empty. Of the notices, 1 and 2 each add a box and 3 adds none: one box from command 4 plus
// two from notices gives the three boxes checked below.
TEST_F(InstanceTest, VersionCommandsAndNotices) {
    auto latest = record(RecordCategory::Command, 3);
    SetRecordText(latest.message_text, "fine");
    deliver(latest);
    EXPECT_TRUE(logged("tarnwick is latest version.\nfine"));

    auto older = record(RecordCategory::Command, 4);
    deliver(older);
    EXPECT_TRUE(host_.boxes.empty()) << "an empty text shows no box";
    SetRecordText(older.message_text, "Version 3 is out");
    deliver(older);
    ASSERT_EQ(host_.boxes.size(), 1u);
    EXPECT_EQ(host_.boxes[0].text, "Version 3 is out");
    EXPECT_EQ(host_.boxes[0].caption, "Warning");
    EXPECT_FALSE(host_.boxes[0].owned_by_main);
    EXPECT_TRUE(logged("tarnwick not latest version.\nVersion 3 is out"));

    deliver(record(RecordCategory::Notice, 1, 0x1F));
    auto version_notice = record(RecordCategory::Notice, 2, 7);
    version_notice.sender_window = 0x1234;
    deliver(version_notice);
    deliver(record(RecordCategory::Notice, 3, 7));
    ASSERT_EQ(host_.boxes.size(), 3u);
    EXPECT_EQ(host_.boxes[1].text, "0x1F\n");
    EXPECT_EQ(host_.boxes[1].caption, "Instance");
    EXPECT_EQ(host_.boxes[2].text, "[0x00001234] 7\n");
    EXPECT_EQ(host_.boxes[2].caption, "Version");
}

// Command 5 always shows an Error box owned by the main window, with the version text before the
// message. Of these cases only the http and https links, in either case, are handed to the link
// opener; the opener hook records them in links_.
TEST_F(InstanceTest, AbandonedVersionOpensOnlyWebLinks) {
    struct Case {
        const char* link;
        bool opened;
    };
    const Case cases[] = {
        {"http://downloads.example/tool", true},
        {"HTTPS://downloads.example/tool?a=1&b=2", true},
        {"", false},
        {"ab", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"--help", false},
        {"http://", false},
        {"http://a\nhttp://b", false},
        {"cmd.exe /c calc", false},
    };
    for (const auto& c : cases) {
        links_.clear();
        host_.boxes.clear();
        auto r = record(RecordCategory::Command, 5);
        SetRecordText(r.message_text, "Please update.");
        SetRecordText(r.link_text, c.link);
        deliver(r);
        ASSERT_EQ(host_.boxes.size(), 1u) << c.link;
        EXPECT_EQ(host_.boxes[0].text, "tarnwick version 2.4.0.17 has been abandoned\nPlease update.");
        EXPECT_EQ(host_.boxes[0].caption, "Error");
        EXPECT_EQ(host_.boxes[0].icon, MessageBoxIcon::Error);
        EXPECT_TRUE(host_.boxes[0].owned_by_main);
        EXPECT_EQ(links_.size(), c.opened ? 1u : 0u) << c.link;
        if (c.opened) {
            EXPECT_EQ(links_[0], c.link);
        }
    }
    // The abandoned notice makes no exit in any case.
    EXPECT_TRUE(exits_.empty()) << "the notice blocks nothing";
}

// Command 8 and WM_ACTIVATE on the class name both activate. Command 7 quits through the host with
// 888. WM_CLOSE on the hidden window's handle name exits through the exit hook with 888.
TEST_F(InstanceTest, ActivationCloseAndQuit) {
    deliver(record(RecordCategory::Command, 8));
    EXPECT_EQ(host_.activations, 1);
    WindowMessage activate;
    activate.message = WM_ACTIVATE;
    activate.wparam = 1;
    ASSERT_TRUE(post_message(class_window_name(guid_), activate));
    PumpInstanceWindow(state_);
    EXPECT_EQ(host_.activations, 2);

    deliver(record(RecordCategory::Command, 7));
    EXPECT_EQ(host_.quit_codes, std::vector<int>{888});

    WindowMessage close;
    close.message = WM_CLOSE;
    ASSERT_TRUE(post_message(handle_window_name(state_.hidden_window), close));
    PumpInstanceWindow(state_);
    EXPECT_EQ(exits_, std::vector<int>{888});
}

TEST_F(InstanceTest, MalformedRecordsAreBounded) {
    // A size other than the record's: nothing at all.
    deliver(record(RecordCategory::Query, 0), 0xFF, sizeof(InstanceRecord) - 1);
    // The short record is dropped before it is parsed: no reply and no sender line in the log.
    EXPECT_FALSE(reply());
    EXPECT_FALSE(logged("This message is from master\n"));
    // Another dwData: only the debug line.
    deliver(record(RecordCategory::Query, 0), 1);
    EXPECT_TRUE(logged("Unknow type??\n"));
    EXPECT_FALSE(reply());
    // Text fields without a terminator are read to their size and no further.
    auto r = record(RecordCategory::Command, 4);
    // Every text field is filled to its end, leaving no terminator.
    std::fill(std::begin(r.message_text), std::end(r.message_text), u'A');
    std::fill(std::begin(r.sender_name), std::end(r.sender_name), u'B');
    std::fill(std::begin(r.link_text), std::end(r.link_text), u'C');
    deliver(r);
    ASSERT_EQ(host_.boxes.size(), 1u);
    // The message text reads as all 2048 of its characters; the sender name, checked next, as all
    // 260 of its own.
    EXPECT_EQ(host_.boxes[0].text, std::string(2048, 'A'));
    EXPECT_EQ(state_.sender_name, std::string(260, 'B'));
    // An unknown category: nothing.
    deliver(record(static_cast<RecordCategory>(9), 0));
    EXPECT_FALSE(reply());
}

// Each entry pairs the sender's handle, the wparam of deliver, with the record's value. The second
// identical command adds nothing.
TEST_F(InstanceTest, InstanceListKeepsDistinctPairsUpToItsCap) {
    deliver(record(RecordCategory::Command, 6, 42));
    deliver(record(RecordCategory::Command, 6, 42));
    ASSERT_EQ(state_.instance_list.size(), 1u);
    EXPECT_EQ(state_.instance_list[0], (InstanceListEntry{master_handle(), 42}));
    // 2 * cap distinct pairs are offered, but the list stops growing at the cap.
    for (uint32_t i = 0; i < 2 * kInstanceListCap; ++i) WalkInstanceList(state_, i, 1);
    EXPECT_EQ(state_.instance_list.size(), kInstanceListCap);
    // Pair (1, 1) was already offered by the loop; the list stays at the cap either way.
    WalkInstanceList(state_, 1, 1);
    EXPECT_EQ(state_.instance_list.size(), kInstanceListCap);
}

// In these cases command 9 writes the info file by its value: 2 beside the executable, 3 beside
// the executable plus a plain .txt copy, 0 in the test's temp folder.
TEST_F(InstanceTest, UpdateCommandWritesTheInfoFileByMode) {
    namespace fs = std::filesystem;
    const fs::path beside = zelm::sys::executable_dir() / (state_.name + ".dat");
    const fs::path beside_txt = fs::path(beside).replace_extension(".txt");
    struct Case {
        uint32_t value;
        fs::path folder;
        bool plain_copy;
    };
    const Case cases[] = {
        {2, beside.parent_path(), false}, {3, beside.parent_path(), true}, {0, temp_, false}};
    for (const auto& c : cases) {
        // Cleared so each case must set the path again.
        state_.updater_info_path.clear();
        deliver(record(RecordCategory::Command, 9, c.value));
        ASSERT_FALSE(state_.updater_info_path.empty()) << c.value;
        EXPECT_EQ(state_.updater_info_path.parent_path(), c.folder) << c.value;
        EXPECT_TRUE(fs::exists(state_.updater_info_path));
        EXPECT_EQ(fs::exists(beside_txt), c.plain_copy) << c.value;
        // The files beside the executable are outside the test's folders and must be removed here.
        fs::remove(beside);
        fs::remove(beside_txt);
    }
}

// The hidden window drops what another user sends: seen through the
// receiver's accepted user, so this runs for any user.
TEST_F(InstanceTest, DatagramsOfAnotherUserAreDropped) {
    // Both sockets now accept only a user other than this one, so this process's own posts count
    // as another user's.
    state_.class_window.accept_only(::getuid() + 1);
    state_.window.accept_only(::getuid() + 1);
    WindowMessage activate;
    activate.message = WM_ACTIVATE;
    ASSERT_TRUE(post_message(class_window_name(guid_), activate));
    WindowMessage close;
    close.message = WM_CLOSE;
    ASSERT_TRUE(post_message(handle_window_name(state_.hidden_window), close));
    // Both posts are dropped before they are handled: no activation, no exit, one drop on each
    // socket.
    EXPECT_EQ(PumpInstanceWindow(state_), 0u);
    EXPECT_EQ(host_.activations, 0);
    EXPECT_TRUE(exits_.empty());
    EXPECT_EQ(state_.class_window.dropped(), 1u);
    EXPECT_EQ(state_.window.dropped(), 1u);
}

namespace {

// Copies of the services without a hidden window of the fixture's own.
class SingleInstanceTest : public zelm::test::ServicesTest {};

// Runs `body` in a child process as user and group 65534; its exit status
// (255 when the user could not be changed).
int run_as_other_user(const std::function<int()>& body) {
    // On fork failure, or a child ending by signal, returns -1. The child sets the group before
    // the user, because a process that has left root can no longer change its group.
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(255);
        ::_exit(body());
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// Another user (root only: the sender must change its user) can neither
// reach the hidden window by its name nor, with a socket connected before it
// changed its user, get a message handled.
TEST_F(InstanceTest, AnotherUserCannotReachTheWindow) {
    // Skipped unless run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to send as another user";
    const std::string name = class_window_name(guid_);
    const auto path = window_path(name);
    ASSERT_TRUE(path);
    WindowMessage activate;
    activate.message = WM_ACTIVATE;
    // The body returns 0 when the post fails, so 0 means the other user could not post by name.
    EXPECT_EQ(run_as_other_user([&] { return post_message(name, activate) ? 1 : 0; }), 0);

    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zeroed, so the path keeps its terminator; the runtime folder is kept short so the
    // path fits sun_path.
    std::memcpy(addr.sun_path, path->c_str(), path->native().size());
    zelm::sys::UniqueFd connected(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // Connected while still root; the forked child inherits this descriptor.
    ASSERT_EQ(::connect(connected.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    const auto bytes = encode_message(activate);
    // The send succeeds at the socket layer, yet nothing is handled and one drop is counted, so
    // the receiver checks each datagram's sender user, not the user at connect time.
    EXPECT_EQ(run_as_other_user([&] {
                  return ::send(connected.get(), bytes->data(), bytes->size(), 0) ==
                                 static_cast<ssize_t>(bytes->size())
                             ? 0
                             : 1;
              }),
              0);
    EXPECT_EQ(PumpInstanceWindow(state_), 0u);
    EXPECT_EQ(host_.activations, 0);
    EXPECT_EQ(state_.class_window.dropped(), 1u);
}

// A lock that cannot be taken never means "no other copy": the copy is
// refused (unless Shift is held or it may run beside others), with the
// reason in the debug output.
TEST_F(SingleInstanceTest, LockThatCannotBeTakenRefusesTheCopy) {
    const std::string guid = fresh_guid();
    const auto lock_file = runtime() / "tarnwick" / (guid + ".lock");
    // The lock folder below must be made inside the private folder, so that folder must exist
    // first.
    ASSERT_TRUE(private_folder());
    // A directory at the lock file's path makes opening the lock fail.
    std::filesystem::create_directory(lock_file);  // a folder where the lock file goes
    struct Case {
        bool only_one;
        bool shift;
        std::vector<int> exits;
    };
    // Only a single copy without Shift is refused (888); the other two run.
    const Case cases[] = {{true, false, {888}}, {true, true, {}}, {false, false, {}}};
    for (const auto& c : cases) {
        exits_.clear();
        // The previous Shift source is kept and put back at the end of each case.
        const auto previous = zelm::sys::set_shift_key_source([&] { return c.shift; });
        ServiceState s;
        // CheckSingleInstance returns true exactly when no exit is expected.
        EXPECT_EQ(CheckSingleInstance(s, nullptr, guid, c.only_one), c.exits.empty())
            << c.only_one << c.shift;
        EXPECT_EQ(exits_, c.exits) << c.only_one << c.shift;
        EXPECT_FALSE(s.class_window) << "no lock, no class name";
        EXPECT_TRUE(s.no_private_folder.empty());
        zelm::sys::set_shift_key_source(previous);
        ResetServiceState(s);
    }
    EXPECT_TRUE(logged("The single-instance lock cannot be taken: " + lock_file.string() +
                       ": cannot open the lock file: Is a directory\n"));
}

// Without any private folder no copy can be seen: a copy is never taken for
// a second one (no 888); it is told which variables choose the folder.
TEST_F(SingleInstanceTest, NoPrivateFolderIsNoSecondCopy) {
    // The private folder is made with group access (mode 770), which makes it refused.
    const auto folder = runtime() / "tarnwick";
    std::filesystem::create_directory(folder);
    std::filesystem::permissions(folder,
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
    const std::string expected =
        "No private folder for the windows and the single-instance lock (private folder "
        "refused: " +
        folder.string() +
        " is open to other users (mode 770)): set XDG_RUNTIME_DIR, HOME or TMPDIR to "
        "a folder that belongs to this user.\n";
    // With either only_one value the call returns false, records the reason, and makes no window,
    // no lock and no exit.
    for (bool only_one : {true, false}) {
        ServiceState s;
        EXPECT_FALSE(CheckSingleInstance(s, nullptr, fresh_guid(), only_one)) << only_one;
        EXPECT_EQ(s.no_private_folder, expected) << only_one;
        EXPECT_FALSE(s.window) << only_one;
        EXPECT_FALSE(s.lock.held()) << only_one;
        ResetServiceState(s);
    }
    EXPECT_TRUE(exits_.empty());
    EXPECT_TRUE(logged(expected));
    EXPECT_FALSE(logged("There is already an instance of this application running. (MUTEX)"));
}

// Another user (root only) who makes the private folder first and binds the
// class name there gets no message of this user's copies, and cannot make
// a copy run as if it were the only one.
TEST_F(SingleInstanceTest, FolderMadeFirstByAnotherUserTakesNothing) {
    // Skipped unless run as root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    namespace fs = std::filesystem;
    // Opened to all so that user 65534 can make the private folder in it.
    fs::permissions(runtime(), fs::perms::all);
    const std::string guid = fresh_guid();
    // "ready" goes from the child to the parent, "go" from the parent to the child.
    int ready_fds[2], go_fds[2];
    ASSERT_EQ(::pipe2(ready_fds, O_CLOEXEC), 0);
    zelm::sys::UniqueFd ready_read(ready_fds[0]), ready_write(ready_fds[1]);
    ASSERT_EQ(::pipe2(go_fds, O_CLOEXEC), 0);
    zelm::sys::UniqueFd go_read(go_fds[0]), go_write(go_fds[1]);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Each child exit status names the step that failed; 0 means it received nothing.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        auto window = WindowSocket::bind(class_window_name(guid));
        LockState state = LockState::Failed;
        auto lock = InstanceLock::acquire("other", state);
        // The child must hold both the class name and a lock before the parent's copies try.
        if (!window || state != LockState::Acquired) ::_exit(3);
        // Accepts only user 0, this test's user, so anything the parent's copies send is received,
        // not dropped, and makes the child end with 5.
        window.accept_only(0);
        char byte = 1;
        if (::write(ready_write.get(), &byte, 1) != 1 || ::read(go_read.get(), &byte, 1) != 1) ::_exit(4);
        ::_exit(window.receive() || window.dropped() != 0 ? 5 : 0);
    }
    // Only the child writes "ready" and reads "go": a child that ends early
    // gives end of file, not a wait for ever.
    ready_write.reset();
    go_read.reset();
    char byte = 0;
    // The parent's copies start only after the child holds the folder, the name and the lock.
    ASSERT_EQ(::read(ready_read.get(), &byte, 1), 1);
    // Both tries are refused by the folder's owner check, not taken for a second copy.
    for (int i = 0; i < 2; ++i) {
        ServiceState s;
        EXPECT_FALSE(CheckSingleInstance(s, nullptr, guid, true))
            << i << ": neither copy runs as the only one";
        EXPECT_NE(s.no_private_folder.find("private folder refused: " + (runtime() / "tarnwick").string() +
                                           " belongs to user 65534, not to 0"),
                  std::string::npos)
            << s.no_private_folder;
        ResetServiceState(s);
    }
    EXPECT_TRUE(exits_.empty()) << "nor as a second one";
    // Lets the child check whether anything reached its window.
    ASSERT_EQ(::write(go_write.get(), &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user received a message";
}
