/*
 * Tests the updater service: the enciphered info file and its plain copy, the block cipher
 * helpers, the search for the info-file marker, starting the embedded updater, removing leftovers
 * and starting the versioning tool. UpdaterTest gives each test a fresh application name. It also
 * points the ZELM_STAND_IN program's argv record at a file in the test's temp folder, so a test
 * can read back the argv that a started program received. TearDown clears the updater, identity
 * and domain hooks so that no test's configuration reaches the next one. Tests supply updater
 * images through use_updater_image, which takes bytes that are already enciphered.
 */
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "rijndael.h"
#include "services_fixture.h"
#include "support/fifo_wait.h"
#include "support/stand_in.h"
#include "system/leftovers.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes through stream iterators. A file that cannot be opened gives
// an empty vector.
std::vector<uint8_t> read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Pads with zero bytes up to whole 16-byte blocks (17 bytes become 32), then enciphers in place in
// CBC mode with the shared key. EXPECT is used instead of ASSERT because a gtest ASSERT cannot sit
// in a function that returns a value.
std::vector<uint8_t> encipher(std::vector<uint8_t> plain) {
    plain.resize((plain.size() + 15) / 16 * 16, 0);
    CRijndael cipher;
    EXPECT_TRUE(cipher.ExpandKey(kSharedCipherKey));
    EXPECT_TRUE(cipher.EncryptCbc(plain, plain, plain.size() / 16));
    return plain;
}

// Lists only the direct entries of folder whose extension equals ext. The extension must include
// its dot, for example ".txt".
std::vector<fs::path> files_with(const fs::path& folder, const std::string& ext) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().extension() == ext) out.push_back(e.path());
    return out;
}

// Fixture for the updater tests; ServicesTest provides temp_, state_ and the service hooks.
class UpdaterTest : public zelm::test::ServicesTest {
protected:
    void SetUp() override {
        ServicesTest::SetUp();
        // A fresh GUID as the name keeps the .dat files and locks named after it apart between
        // tests.
        state_.name = zelm::test::fresh_guid();
        // The launched program writes its argv here, because the path is passed through
        // kStandInRecordVar.
        record_ = temp_ / "stand-in.record";
        ::setenv(zelm::test::kStandInRecordVar, record_.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv(zelm::test::kStandInRecordVar);
        // Empty configs put the hooks back to their defaults before the base fixture tears down.
        SetUpdaterConfig({});
        SetIdentitySource({});
        SetDomainEnvironment({});
        ServicesTest::TearDown();
    }
    void use_updater_image(std::vector<uint8_t> enciphered) {
        UpdaterConfig config;
        // The lambda captures the bytes by value, so the image outlives this call.
        config.embedded_updater = [enciphered] { return std::optional(enciphered); };
        config.launch_pause_ms = 0;
        SetUpdaterConfig(config);
    }

    // Path of the argv record. Tests remove it before a launch so that a record left by an earlier
    // run cannot satisfy a check.
    fs::path record_;
};

TEST_F(UpdaterTest, InfoFileRoundTripsWithEscapedValues) {
    SetVersionRecord("FileVersion=2.4.0.17\nProductVersion=2.4.0.17\nOriginalFilename=a&b<c>\"d'\n");
    fs::path dat;
    // With these flags the .dat is written in temp_ and its path is kept in
    // state_.updater_info_path.
    ASSERT_TRUE(WriteUpdaterXml(state_, true, true, &dat));
    EXPECT_EQ(dat.parent_path(), temp_);
    EXPECT_EQ(state_.updater_info_path, dat);
    const std::string xml = BuildUpdaterXml(state_);

    // The deciphered copy: the layout with every LF written as CR LF.
    ASSERT_TRUE(DecryptInfoFile(dat, temp_ / "plain"));
    // Only a CR before an LF goes: the first byte is random and may be 13.
    const std::vector<uint8_t> written = read_file(temp_ / "plain");
    std::vector<uint8_t> plain;
    for (size_t i = 0; i < written.size(); ++i)
        if (!(written[i] == '\r' && i + 1 < written.size() && written[i + 1] == '\n'))
            plain.push_back(written[i]);
    // Header layout: byte 0 is random in 1..99, bytes 1..11 hold "enCrypt_v2" with its NUL, and
    // bytes 12..15 hold the XML length in little-endian order.
    ASSERT_GE(plain.size(), 16u);
    EXPECT_GE(plain[0], 1);
    EXPECT_LE(plain[0], 99);
    EXPECT_EQ(std::string(plain.begin() + 1, plain.begin() + 12), std::string("enCrypt_v2\0", 11));
    // The top byte is widened to uint32_t first, because shifting an int-promoted byte left by 24
    // overflows for values above 127.
    const uint32_t length = plain[12] | plain[13] << 8 | plain[14] << 16 | uint32_t(plain[15]) << 24;
    ASSERT_EQ(length, xml.size());
    EXPECT_EQ(std::string(plain.begin() + 16, plain.begin() + 16 + length), xml);
    // Header plus text is rounded up to whole blocks. For a 500-byte XML: (500 + 16 + 15) / 16 *
    // 16 = 528.
    EXPECT_EQ(plain.size(), (length + 16 + 15) / 16 * 16);
    // The tail after the text is filled with 0xFF, not with zeros.
    for (size_t i = 16 + length; i < plain.size(); ++i) EXPECT_EQ(plain[i], 0xFF);
    // The enciphered file is exactly as long as the deciphered bytes once the added CRs are
    // dropped, so no extra block is added.
    EXPECT_EQ(read_file(dat).size(), plain.size());

    // The plain copy beside it holds the same text.
    const auto txt = files_with(temp_, ".txt");
    ASSERT_EQ(txt.size(), 1u);
    // The plain .txt copy matches the deciphered file byte for byte, CR LF pairs included.
    EXPECT_EQ(read_file(txt[0]), read_file(temp_ / "plain"));

    // Each of & < > " ' is escaped, both in SoftwareName and inside the message box title.
    EXPECT_NE(xml.find("<SoftwareName>a&amp;b&lt;c&gt;&quot;d&apos;</SoftwareName>\n"), std::string::npos);
    EXPECT_NE(
        xml.find("<MessageBoxTitle isModal=\"no\">a&amp;b&lt;c&gt;&quot;d&apos; update</MessageBoxTitle>\n"),
        std::string::npos);
    EXPECT_NE(xml.find("<CommID>" + state_.name + "</CommID>\n"), std::string::npos);
    EXPECT_NE(xml.find("<InfoUrl>https://updates.tarnwick.example/tool/" + state_.name + ".dat</InfoUrl>\n"),
              std::string::npos);
    EXPECT_NE(xml.find("<Version>2.4.0.17</Version>\n<ProductVersion>2.4017</ProductVersion>\n"
                       "<Param>2.4017</Param>\n"),
              std::string::npos);
    EXPECT_TRUE(xml.starts_with("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"));
    // The XML ends with a single space after the closing tag, and the test matches it exactly.
    EXPECT_TRUE(xml.ends_with("<SilentMode>yes</SilentMode>\n</GUPInput>\n "));
}

TEST_F(UpdaterTest, InfoFileBesideTheProgram) {
    fs::path dat;
    // With false as the first flag, the .dat and its .txt go into the folder of the running
    // program.
    ASSERT_TRUE(WriteUpdaterXml(state_, false, true, &dat));
    const fs::path txt = fs::path(dat).replace_extension(".txt");
    EXPECT_EQ(dat, zelm::sys::executable_dir() / (state_.name + ".dat"));
    EXPECT_TRUE(fs::exists(txt));
    // Both files sit in the program's folder, not in temp_, so they are removed here.
    fs::remove(dat);
    fs::remove(txt);
    ServiceState unnamed;
    // A state with an empty name cannot give the file a name, so the write is refused.
    EXPECT_FALSE(WriteUpdaterXml(unnamed, true, false, &dat)) << "no application name yet";

    // A configured folder takes the place of the program's.
    UpdaterConfig config;
    // The configured info_folder takes the place of the program's folder even with false as the
    // first flag.
    config.info_folder = temp_;
    SetUpdaterConfig(config);
    ASSERT_TRUE(WriteUpdaterXml(state_, false, false, &dat));
    EXPECT_EQ(dat, temp_ / (state_.name + ".dat"));
    EXPECT_TRUE(fs::exists(dat));
}

TEST_F(UpdaterTest, CipherFilesRefuseWrongLengths) {
    const std::vector<uint8_t> data(40, 0x41);
    // A length that is not a whole number of blocks is refused, and so is one past the end of the
    // buffer. Neither call leaves a file behind.
    EXPECT_FALSE(EncryptInfoFile(data, 40, temp_ / "x"));
    EXPECT_FALSE(EncryptInfoFile(data, 48, temp_ / "x")) << "longer than the buffer";
    EXPECT_FALSE(fs::exists(temp_ / "x"));
    // A target folder that does not exist makes the write fail.
    EXPECT_FALSE(EncryptInfoFile(data, 32, temp_ / "no-folder" / "x"));
    EXPECT_FALSE(DecryptInfoFile(temp_ / "missing", temp_ / "y"));
    // Reading a FIFO with no writer would block. DecryptInfoFile must fail without waiting, which
    // ends_without_waiting checks.
    ASSERT_EQ(::mkfifo((temp_ / "fifo").c_str(), 0600), 0);
    EXPECT_TRUE(zelm::test::ends_without_waiting(
        [&] { EXPECT_FALSE(DecryptInfoFile(temp_ / "fifo", temp_ / "y")); }, temp_ / "fifo"));
    // An input that is no multiple of 16 is padded with zeros.
    ASSERT_TRUE(EncryptInfoFile(data, 32, temp_ / "x"));
    // Four appended bytes leave 36 bytes, which is not a whole block, so deciphering pads the
    // input to 48 bytes.
    std::ofstream(temp_ / "x", std::ios::app | std::ios::binary) << "tail";
    ASSERT_TRUE(DecryptInfoFile(temp_ / "x", temp_ / "y"));
    const auto y = read_file(temp_ / "y");
    ASSERT_GE(y.size(), 48u);  // more when the deciphered padding holds LF bytes
    // The first two blocks still decipher to the original bytes; only the padded tail turns into
    // other bytes.
    EXPECT_EQ(std::vector<uint8_t>(y.begin(), y.begin() + 32), std::vector<uint8_t>(32, 0x41));
}

TEST(EncryptMarker, FoundOnlyWithinTheFirst256Bytes) {
    struct Case {
        size_t size, at;
        int expected;
    };
    // The whole 4-byte marker must lie in the first 256 bytes: at 252 it ends at byte 255 and is
    // found, at 253 it is not. A 3-byte buffer holds only "enC", and an empty buffer gives -1.
    const Case cases[] = {
        {300, 0, 0},    {300, 100, 100}, {300, 252, 252}, {300, 253, -1},
        {300, 280, -1}, {4, 0, 0},       {3, 0, -1},      {0, 0, -1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> b(c.size, 'x');
        // Only the marker bytes that fit are written, so the short cases hold part of the marker.
        for (size_t i = 0; i < 4 && c.at + i < b.size(); ++i) b[c.at + i] = static_cast<uint8_t>("enCr"[i]);
        EXPECT_EQ(FindEncryptMarker(b), c.expected) << c.size << " " << c.at;
    }
}

TEST_F(UpdaterTest, LauncherStartsTheUpdaterWithArgv) {
    const auto program = read_file(ZELM_STAND_IN);
    ASSERT_FALSE(program.empty());
    // Plain image, and one behind a 16-byte info-file header with the marker.
    std::vector<uint8_t> marked(16, 0);
    std::memcpy(marked.data() + 1, "enCrypt_v2", 10);
    marked.insert(marked.end(), program.begin(), program.end());
    // Both the bare image and the image with the header must start in the same way.
    for (const auto& image : {program, marked}) {
        use_updater_image(encipher(image));
        fs::remove(record_);
        // The space in the info path checks that the path reaches the updater as a single
        // argument.
        const fs::path info = temp_ / "info with space.dat";
        ASSERT_EQ(LaunchUpdater(state_, info), LaunchOutcome::Started);
        ASSERT_TRUE(state_.updater);
        // No timeout and no stop hook: wait until the updater exits.
        ASSERT_EQ(state_.updater.wait({.timeout_ms = std::nullopt, .stop = nullptr}),
                  zelm::process::WaitOutcome::Exited);
        EXPECT_EQ(state_.updater.status()->code, 0);
        auto rec = zelm::test::read_stand_in_record(record_);
        ASSERT_TRUE(rec);
        // The argv is exactly the program and one argument: upd.exe in a folder of its own, and
        // "-f" joined to the info path with no space between them.
        ASSERT_EQ(rec->argv.size(), 2u);
        EXPECT_EQ(fs::path(rec->argv[0]).filename(), "upd.exe");
        EXPECT_NE(fs::path(rec->argv[0]).parent_path(), temp_) << "a private folder";
        EXPECT_EQ(rec->argv[1], "-f" + info.string());
    }
}

TEST_F(UpdaterTest, NothingStartsWithoutAnUpdaterOrAfterAFailedWrite) {
    // The test binary carries no updater image, so only a configured image can be started.
    EXPECT_FALSE(ExtractEmbeddedUpdater()) << "the test program carries no updater";
    EXPECT_EQ(LaunchUpdater(state_, temp_ / "i.dat"), LaunchOutcome::NoUpdater);
    // 17 bytes are not whole cipher blocks, so the image counts as missing.
    use_updater_image(std::vector<uint8_t>(17, 1));
    EXPECT_EQ(LaunchUpdater(state_, temp_ / "i.dat"), LaunchOutcome::NoUpdater) << "not whole blocks";

    // A file size limit makes the write fail part-way.
    use_updater_image(encipher(read_file(ZELM_STAND_IN)));
    // Capping the file size at 4096 bytes makes writing the program fail part-way. SIGXFSZ is
    // ignored so that the write returns an error instead of ending the test process.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The limit and the signal handler are restored right after the call, before any ASSERT could
    // leave the test with them still in force.
    const auto outcome = LaunchUpdater(state_, temp_ / "i.dat");
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(outcome, LaunchOutcome::WriteFailed);
    EXPECT_FALSE(state_.updater);
    EXPECT_FALSE(fs::exists(record_));
    for (const auto& e : fs::directory_iterator(temp_))
        EXPECT_FALSE(e.path().filename().string().starts_with("tarnwick-upd-")) << "no partial program left";

    // A program that cannot be started is not left behind either.
    use_updater_image(encipher(std::vector<uint8_t>(64, 'x')));
    EXPECT_EQ(LaunchUpdater(state_, temp_ / "i.dat"), LaunchOutcome::StartFailed);
    EXPECT_FALSE(state_.updater);
    for (const auto& e : fs::directory_iterator(temp_))
        EXPECT_FALSE(e.path().filename().string().starts_with("tarnwick-upd-")) << "no program left";
}

// The updater outlives the tool, so its folder and info file stay after
// the start. A later start of the copy that holds the single instance
// removes them once the updater has ended: till then the updater holds
// them locked, inherited from the copy that started it, and a copy in the
// middle of "Check update" holds its own from their making. A copy that
// does not hold the single instance removes nothing; names that only look
// like leftovers stay.
TEST_F(UpdaterTest, LeftoversGoOnlyInTheInstanceHolderOnceTheirUpdaterEnded) {
    use_updater_image(encipher(read_file(ZELM_STAND_IN)));
    // Lists the updater folders in temp_, skipping symlinks so that the look-alike link created
    // below is not counted.
    auto updater_folders = [this] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(temp_))
            if (e.path().filename().string().starts_with("tarnwick-upd-") && !fs::is_symlink(e.path()))
                out.push_back(e.path());
        return out;
    };
    // One updater that has ended, one that still runs, each with its file.
    fs::path ended_dat;
    // The first updater runs to its end and leaves exactly one folder.
    ASSERT_TRUE(WriteUpdaterXml(state_, true, false, &ended_dat));
    ASSERT_EQ(LaunchUpdater(state_, ended_dat), LaunchOutcome::Started);
    ASSERT_EQ(state_.updater.wait(), zelm::process::WaitOutcome::Exited);
    const std::vector<fs::path> ended_folder = updater_folders();
    ASSERT_EQ(ended_folder.size(), 1u);
    fs::path running_dat;
    ASSERT_TRUE(WriteUpdaterXml(state_, true, false, &running_dat));
    // While kStandInWaitForVar names the go file, the started program waits until that file
    // exists. The variable is unset right after the start, which has already passed it to the
    // child.
    const fs::path go = temp_ / "go";
    ::setenv(zelm::test::kStandInWaitForVar, go.c_str(), 1);
    const LaunchOutcome second = LaunchUpdater(state_, running_dat);
    ::unsetenv(zelm::test::kStandInWaitForVar);
    ASSERT_EQ(second, LaunchOutcome::Started);
    // After a start, the info-file locks belong to the started updater, not to state_.
    EXPECT_TRUE(state_.updater_file_locks.empty()) << "the updater holds them now";
    // Ends the waiting updater on every way out of the test.
    struct Release {
        fs::path go;
        zelm::process::Child child;
        ~Release() {
            std::ofstream(go) << "";
            if (child) child.wait();
        }
    } running{go, std::move(state_.updater)};
    const auto both = updater_folders();
    ASSERT_EQ(both.size(), 2u);
    // Of the two folders, the running updater's is the one that is not the ended updater's.
    const fs::path running_folder = both[0] == ended_folder[0] ? both[1] : both[0];

    // Another copy in the middle of "Check update": its info file written,
    // its folder made, the updater not written yet; and a folder made an
    // instant ago and not locked yet.
    ServiceState other;
    other.name = state_.name;
    fs::path pending_dat;
    ASSERT_TRUE(WriteUpdaterXml(other, true, false, &pending_dat));
    auto pending = zelm::sys::make_locked_folder(temp_, {"tarnwick-upd-", 6, ""});
    ASSERT_TRUE(pending);
    std::ofstream(pending->path / "upd.exe") << "half";
    // mkdtemp makes a folder with the prefix but takes no lock on it.
    std::string unlocked = (temp_ / "tarnwick-upd-XXXXXX").string();
    ASSERT_NE(::mkdtemp(unlocked.data()), nullptr);

    // Names that only look like leftovers.
    const fs::path outside = temp_ / "outside";
    fs::create_directory(outside);
    std::ofstream(outside / "kept") << "k";
    fs::create_symlink(outside, temp_ / "tarnwick-upd-linked");
    fs::create_symlink(outside / "kept", temp_ / (state_.name + "-linked.dat"));
    const fs::path foreign = temp_ / (zelm::test::fresh_guid() + "-abc123.dat");
    std::ofstream(foreign) << "o";

    // Everything that must outlive each removal pass below.
    auto kept = [&] {
        EXPECT_TRUE(fs::exists(running_folder / "upd.exe"));
        EXPECT_TRUE(fs::exists(running_dat));
        EXPECT_TRUE(fs::exists(pending_dat));
        EXPECT_TRUE(fs::exists(pending->path / "upd.exe"));
        EXPECT_TRUE(fs::is_directory(unlocked));
        EXPECT_EQ(read_file(outside / "kept"), std::vector<uint8_t>{'k'});
        EXPECT_TRUE(fs::is_symlink(temp_ / "tarnwick-upd-linked"));
        EXPECT_TRUE(fs::is_symlink(temp_ / (state_.name + "-linked.dat")));
        EXPECT_TRUE(fs::exists(foreign));
    };

    // A copy that does not hold the single instance.
    EXPECT_EQ(RemoveUpdaterLeftovers(state_), 0u);
    EXPECT_TRUE(fs::exists(ended_folder[0]));
    EXPECT_TRUE(fs::exists(ended_dat));

    // The holder, while the updater runs and the other copy works: only the
    // ended updater's folder and info file go.
    zelm::instance::LockState lock_state{};
    state_.lock = zelm::instance::InstanceLock::acquire(state_.name, lock_state);
    ASSERT_EQ(lock_state, zelm::instance::LockState::Acquired);
    // Two removals: the ended updater's folder and its .dat. Everything still locked stays.
    EXPECT_EQ(RemoveUpdaterLeftovers(state_), 2u);
    EXPECT_FALSE(fs::exists(ended_folder[0]));
    EXPECT_FALSE(fs::exists(ended_dat));
    EXPECT_EQ(updater_folders().size(), 3u);  // running, pending, unlocked
    kept();

    // Once the updater has ended and the other copy has gone: theirs too.
    std::ofstream(go) << "";
    ASSERT_EQ(running.child.wait(), zelm::process::WaitOutcome::Exited);
    pending->fd.reset();
    other.updater_file_locks.clear();
    // Four removals: the running updater's folder and .dat, and the pending folder and .dat.
    EXPECT_EQ(RemoveUpdaterLeftovers(state_), 4u);
    EXPECT_FALSE(fs::exists(running_dat));
    EXPECT_FALSE(fs::exists(pending_dat));
    ASSERT_EQ(updater_folders().size(), 1u);
    EXPECT_EQ(updater_folders()[0], fs::path(unlocked)) << "an empty folder may be a copy's before its lock";
    EXPECT_EQ(read_file(outside / "kept"), std::vector<uint8_t>{'k'});
    EXPECT_TRUE(fs::exists(foreign));
}

TEST_F(UpdaterTest, VersionCheckRunsTheToolOnlyInsideTheDomain) {
    // Fixed computer names and no adapter, so the identity text is known.
    SetIdentitySource(
        {.computer_names = [] { return std::array<std::string, 6>{"N", "h", "d", "PN", "ph", "pd"}; },
         .first_adapter_mac = [] { return std::optional<std::array<uint8_t, 6>>(); }});
    // Puts the DNS domain inside or outside the intranet list; name lookups and the ping always
    // succeed.
    auto inside = [](bool yes) {
        SetDomainEnvironment(
            {.dns_domain = [yes] { return std::optional<std::string>(yes ? kIntranetDomains[1] : "x"); },
             .resolve = [](const std::string&) { return zelm::net::Resolve::Found; },
             .ping_intranet_host = [](IcmpReply&) { return true; }});
    };
    UpdaterConfig config;
    config.versioning_tool = ZELM_STAND_IN;
    SetUpdaterConfig(config);

    inside(false);
    // Outside the domain the tool is not started, and no child is stored in state_.
    EXPECT_EQ(RunToolVersioning(state_), VersioningOutcome::OutsideDomain);
    EXPECT_TRUE(logged("CheckDomain() fail, skip.\n"));
    EXPECT_FALSE(state_.versioning_tool);
    // The identity is built even though the domain check fails. With no adapter it carries a fixed
    // MAC text.
    EXPECT_EQ(state_.identity,
              "N:h:d:PN:ph:pd:" + zelm::process::self_path().string() + ":87-87-87-87-87-87:");

    inside(true);
    // A path in a folder that does not exist gives ToolNotFound.
    config.versioning_tool = temp_ / "missing" / "QVIT_ToolVersioning_v3.exe";
    SetUpdaterConfig(config);
    EXPECT_EQ(RunToolVersioning(state_), VersioningOutcome::ToolNotFound);
    EXPECT_TRUE(logged("QVIT_ToolVersioning not found, skip.\n"));

    config.versioning_tool = ZELM_STAND_IN;
    SetUpdaterConfig(config);
    ASSERT_EQ(RunToolVersioning(state_), VersioningOutcome::Started);
    ASSERT_EQ(state_.versioning_tool.wait(), zelm::process::WaitOutcome::Exited);
    auto rec = zelm::test::read_stand_in_record(record_);
    ASSERT_TRUE(rec);
    // The tool gets the application name after /guid and the machine identity after /info.
    EXPECT_EQ(rec->argv,
              (std::vector<std::string>{ZELM_STAND_IN, "/guid", state_.name, "/info", state_.identity}));
}

// A versioning tool that another account could have put on the share, or
// could replace there, is not started; the run goes on as after any failed
// start.
TEST_F(UpdaterTest, AVersioningToolAnotherAccountCouldPlaceIsNotStarted) {
    // Giving a file to another account needs root, so without root the test is skipped.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to own files as another account";
    SetDomainEnvironment({.dns_domain = [] { return std::optional<std::string>(kIntranetDomains[1]); },
                          .resolve = [](const std::string&) { return zelm::net::Resolve::Found; },
                          .ping_intranet_host = [](IcmpReply&) { return true; }});
    struct Row {
        const char* what;
        mode_t folder_mode;
        uid_t owner;
        std::string reason;
    };
    // First row: a tool owned by uid 65534 in a 0755 folder. Second row: a root-owned tool in a
    // 0777 folder without the sticky bit.
    const Row rows[] = {
        {"another account's tool", 0755, 65534, "belongs to user 65534"},
        {"a share that others may write", 0777, 0, "may be written by others and is not sticky"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path share = temp_ / ("share" + std::to_string(++n));
        fs::create_directory(share);
        ASSERT_EQ(::chmod(share.c_str(), row.folder_mode), 0);
        const fs::path tool = share / "QVIT_ToolVersioning_v3.exe";
        fs::copy_file(ZELM_STAND_IN, tool);
        ASSERT_EQ(::chown(tool.c_str(), row.owner, row.owner), 0);
        UpdaterConfig config;
        config.versioning_tool = tool;
        SetUpdaterConfig(config);
        fs::remove(record_);
        // Each row is refused with StartFailed, and no child is kept.
        EXPECT_EQ(RunToolVersioning(state_), VersioningOutcome::StartFailed);
        EXPECT_FALSE(state_.versioning_tool);
        const auto lines = debug();
        // The debug log must name the refusal and its reason.
        const bool said = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.starts_with("QVIT_ToolVersioning not started: ") &&
                   l.find(row.reason) != std::string::npos;
        });
        EXPECT_TRUE(said);
        // If a child was started anyway, it is waited on so it does not outlive the row.
        if (state_.versioning_tool) state_.versioning_tool.wait();
        EXPECT_FALSE(fs::exists(record_)) << "the tool ran";
    }
}

// In a temp folder that others may write and that is not sticky, another
// account could rename the updater's folder or its info file and put its
// own in place: both go into the private folder, the updater starts from
// there, and a later start of the instance holder removes them once the
// updater has ended.
TEST_F(UpdaterTest, WithATempFolderOthersMayWriteTheUpdaterStartsFromThePrivateFolder) {
    use_updater_image(encipher(read_file(ZELM_STAND_IN)));
    // Mode 0777 makes temp_ writable by all and not sticky.
    ASSERT_EQ(::chmod(temp_.c_str(), 0777), 0);
    fs::path dat;
    ASSERT_TRUE(WriteUpdaterXml(state_, true, false, &dat));
    // The info file goes into the private runtime folder instead of temp_.
    EXPECT_EQ(dat.parent_path(), runtime() / "tarnwick");
    ASSERT_EQ(LaunchUpdater(state_, dat), LaunchOutcome::Started);
    ASSERT_EQ(state_.updater.wait(), zelm::process::WaitOutcome::Exited);
    auto rec = zelm::test::read_stand_in_record(record_);
    ASSERT_TRUE(rec);
    const fs::path exe = rec->argv.at(0);
    // The program sits in a subfolder of the same private folder.
    EXPECT_EQ(exe.parent_path().parent_path(), runtime() / "tarnwick");
    EXPECT_TRUE(fs::exists(exe));
    for (const auto& e : fs::directory_iterator(temp_))
        EXPECT_FALSE(e.path().filename().string().starts_with("tarnwick-upd-")) << e.path();
    const auto lines = debug();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
        return l.find("the updater is not written to the temp folder") != std::string::npos &&
               l.find("may be written by others and is not sticky") != std::string::npos;
    }));

    zelm::instance::LockState lock_state{};
    state_.lock = zelm::instance::InstanceLock::acquire(state_.name, lock_state);
    ASSERT_EQ(lock_state, zelm::instance::LockState::Acquired);
    // Two removals: the updater's private subfolder and its .dat.
    EXPECT_EQ(RemoveUpdaterLeftovers(state_), 2u);
    EXPECT_FALSE(fs::exists(exe.parent_path()));
    EXPECT_FALSE(fs::exists(dat));
}

TEST_F(UpdaterTest, IdentityJoinsNamesPathAndAdapter) {
    SetIdentitySource(
        {.computer_names = [] { return std::array<std::string, 6>{"A", "b", "", "A", "b", ""}; },
         .first_adapter_mac =
             [] {
                 return std::optional(std::array<uint8_t, 6>{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0xFE});
             }});
    GetMachineIdentity(state_);
    // All six names are joined with ':', empty ones included, then the program path and the MAC in
    // uppercase hex with dashes, then a final ':'.
    EXPECT_EQ(state_.identity, "A:b::A:b::" + zelm::process::self_path().string() + ":00-1A-2B-3C-4D-FE:");
}

}  // namespace
