/*
 * Exercises the resource layer on real executables. ResourceModule reads a program's resource
 * table, ResourceUpdate edits the table and writes it back, and the rescat tool lists and appends
 * resources. Each fixture test copies the probe program into its own folder and checks the outcome
 * by running the copy, which prints its string 140 and RCDATA 1. An update is begun on a path,
 * takes put and remove calls, and ends in commit, abandon or destruction. The tests check that the
 * file is either fully rewritten or left byte-identical, keeps its mode and links, and leaves no
 * temp files behind.
 */
#include "resources/resources.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>

#include "support/fifo_wait.h"

namespace fs = std::filesystem;
using namespace zelm::res;

namespace {

// The raw characters as bytes, with no terminator.
std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// A resource that is not found becomes an empty vector, so it compares unequal to any non-empty
// expectation instead of being dereferenced.
std::vector<uint8_t> vec(std::optional<std::span<const uint8_t>> s) {
    return s ? std::vector<uint8_t>(s->begin(), s->end()) : std::vector<uint8_t>{};
}

// Reads the whole file in binary; a file that cannot be opened gives an empty vector.
std::vector<uint8_t> read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void write_all(const fs::path& p, std::span<const uint8_t> data) {
    // Truncation makes sure no tail of older, longer content remains after the new bytes.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

std::string run(const fs::path& program) {
    std::string out;
    // popen runs the command through the shell, so callers can append arguments and redirections
    // such as 2>&1 to the path.
    FILE* p = ::popen(program.c_str(), "r");
    if (!p) return "popen failed";
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    int status = ::pclose(p);
    // An abnormal or non-zero end is appended as the raw wait status; for example, exit code 1
    // shows as "[exit 256]".
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "[exit " + std::to_string(status) + "]";
    return out;
}

class ResourceFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The name combines pid and test name, and remove_all clears anything left by an earlier
        // run with the same name.
        dir_ = fs::temp_directory_path() / ("zelm_res_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        program_ = dir_ / "probe";
        // Each test edits its own copy, never the built probe, which other tests read as it was
        // built.
        fs::copy_file(ZELM_PROBE, program_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Files in the folder other than the program: leftovers of an update.
    std::vector<fs::path> strays() const {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path() != program_ && e.path().filename() != "link") out.push_back(e.path());
        return out;
    }

    fs::path dir_;
    fs::path program_;
};

}  // namespace

TEST_F(ResourceFileTest, RoundTripOnARealProgramThatStillRuns) {
    EXPECT_EQ(run(program_), "title=Probe\ndata=built in\n");
    ::chmod(program_.c_str(), 0750);

    auto update = ResourceUpdate::begin(program_);
    ASSERT_TRUE(update);
    // begin loads the existing table, so entries that are not touched survive the commit.
    ASSERT_TRUE(update->table().find(RT_RCDATA, 1));  // existing resources are kept
    StringBlock block;
    // Slot 12 is 140 mod 16, the place of string 140 inside the block that string_block_id(140)
    // names.
    block[12] = u"Package title";
    EXPECT_TRUE(update->put(RT_STRING, string_block_id(140), kDefaultLanguage, encode_string_block(block)));
    EXPECT_TRUE(update->put(RT_RCDATA, 1, kDefaultLanguage, bytes("replaced")));
    std::vector<uint8_t> image(100000);
    // A patterned 100,000-byte payload, so a truncated or shifted copy would not compare equal.
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    EXPECT_TRUE(update->put(ResId::named("BIN"), 1001, kDefaultLanguage, image));
    EXPECT_TRUE(update->put(ResId::named("NAME"), 1001, kDefaultLanguage, bytes("Second")));
    // err starts as something other than None, so the check proves that commit overwrote it.
    ResError err = ResError::Corrupt;
    ASSERT_TRUE(update->commit(&err));
    EXPECT_EQ(err, ResError::None);
    EXPECT_FALSE(update->commit(&err));
    EXPECT_EQ(err, ResError::Finished);

    EXPECT_EQ(run(program_), "title=Package title\ndata=replaced\n");
    struct stat st {};
    ASSERT_EQ(::stat(program_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_TRUE(strays().empty());

    auto module = ResourceModule::open(program_);
    ASSERT_TRUE(module);
    // Stored as "BIN" and found as "bin": named ids match regardless of case.
    EXPECT_EQ(vec(module->find(ResId::named("bin"), 1001)), image);
    std::vector<std::string> names;
    for (const auto& n : module->table().names(ResId::named("NAME"))) names.push_back(n.to_text());
    // 1000 was already in the probe as built; 1001 is the entry just added.
    EXPECT_EQ(names, (std::vector<std::string>{"1000", "1001"}));
    EXPECT_EQ(utf16_to_utf8(*load_string(*module, 141)), "");  // the block was replaced whole

    // Delete, and the program still runs without them.
    auto second = ResourceUpdate::begin(program_);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->remove(RT_RCDATA, 1, kDefaultLanguage));
    EXPECT_TRUE(second->remove(RT_STRING, string_block_id(140), kDefaultLanguage));
    // Removing an entry that is already gone reports false.
    EXPECT_FALSE(second->remove(RT_RCDATA, 1, kDefaultLanguage));
    ASSERT_TRUE(second->commit());
    EXPECT_EQ(run(program_), "title=(none)\ndata=(none)\n");
    EXPECT_TRUE(ResourceModule::open(program_)->find(ResId::named("BIN"), 1001));

    // Removing every resource still leaves a program that runs.
    auto third = ResourceUpdate::begin(program_);
    ASSERT_TRUE(third);
    // The entries are copied first, because each remove changes the table being walked.
    for (const auto& e : std::vector<ResourceEntry>(third->table().entries()))
        EXPECT_TRUE(third->remove(e.type, e.name, e.language));
    ASSERT_TRUE(third->commit());
    EXPECT_TRUE(ResourceModule::open(program_)->table().entries().empty());
    EXPECT_EQ(run(program_), "title=(none)\ndata=(none)\n");
}

TEST_F(ResourceFileTest, AbandonedUpdatesLeaveTheFileByteIdentical) {
    auto before = read_all(program_);
    {
        auto update = ResourceUpdate::begin(program_);
        ASSERT_TRUE(update);
        update->put(RT_RCDATA, 1, kDefaultLanguage, bytes("never"));
        // After abandon, both put and commit refuse.
        update->abandon();
        EXPECT_FALSE(update->put(RT_RCDATA, 2, kDefaultLanguage, bytes("late")));
        EXPECT_FALSE(update->commit());
    }
    {
        auto dropped = ResourceUpdate::begin(program_);  // destroyed without commit
        ASSERT_TRUE(dropped);
        dropped->put(RT_RCDATA, 1, kDefaultLanguage, bytes("never"));
    }
    // Neither the abandoned nor the dropped update wrote the file or left a temp file behind.
    EXPECT_EQ(read_all(program_), before);
    EXPECT_TRUE(strays().empty());
}

TEST_F(ResourceFileTest, FailedWriteLeavesTheFileByteIdentical) {
    auto before = read_all(program_);
    // Commit in a child whose file size limit stops the temp file part-way,
    // as a full disk would.
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the
        // child, so commit sees the failure.
        std::signal(SIGXFSZ, SIG_IGN);
        auto update = ResourceUpdate::begin(program_);
        if (!update) ::_exit(10);
        update->put(RT_RCDATA, 9, kDefaultLanguage, std::vector<uint8_t>(4096, 0xAB));
        // Half the original size; for a 20,000-byte probe the limit is 10,000 bytes, short of the
        // full new file. It is set after begin and put, so only commit's writing runs into it.
        rlimit limit{static_cast<rlim_t>(before.size() / 2), static_cast<rlim_t>(before.size() / 2)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ResError err = ResError::None;
        bool ok = update->commit(&err);
        ::_exit(ok ? 11 : err == ResError::WriteFailed ? 0 : 12);
    }
    int status = 0;
    // The child's exit code: 0 for the expected WriteFailed, 10 if begin failed, 11 if commit
    // succeeded, 12 for any other error.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_all(program_), before);
    // The part-written temp file must also be gone.
    EXPECT_TRUE(strays().empty()) << strays().front();
}

TEST_F(ResourceFileTest, AFileChangedDuringTheUpdateIsNotOverwritten) {
    auto update = ResourceUpdate::begin(program_);
    ASSERT_TRUE(update);
    update->put(RT_RCDATA, 1, kDefaultLanguage, bytes("stale"));
    // Someone else commits first.
    auto other = ResourceUpdate::begin(program_);
    ASSERT_TRUE(other);
    other->put(RT_RCDATA, 1, kDefaultLanguage, bytes("theirs"));
    ASSERT_TRUE(other->commit());
    auto theirs = read_all(program_);
    ResError err = ResError::None;
    // commit finds the file is no longer what begin read, so it reports FileChanged instead of
    // writing over the other update.
    EXPECT_FALSE(update->commit(&err));
    EXPECT_EQ(err, ResError::FileChanged);
    EXPECT_EQ(read_all(program_), theirs);
    EXPECT_TRUE(strays().empty());
}

TEST_F(ResourceFileTest, SymbolicLinksAreFollowedAndKept) {
    // A relative target, which resolves inside the same folder as the link.
    fs::create_symlink(program_.filename(), dir_ / "link");
    auto update = ResourceUpdate::begin(dir_ / "link");
    ASSERT_TRUE(update);
    update->put(RT_RCDATA, 1, kDefaultLanguage, bytes("via link"));
    ASSERT_TRUE(update->commit());
    // commit replaced the file the link points to; the link itself was not swapped for a plain
    // file.
    EXPECT_TRUE(fs::is_symlink(dir_ / "link"));
    EXPECT_EQ(run(program_), "title=Probe\ndata=via link\n");
}

// A file reached through its folder's descriptor stays in that folder for
// the whole update, even when the folder is renamed and another one is put
// under its name meanwhile.
TEST_F(ResourceFileTest, AFolderReachedThroughItsDescriptorStaysThatFolder) {
    const fs::path folder = dir_ / "folder";
    fs::create_directory(folder);
    fs::rename(program_, folder / "probe");
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The path goes through this process's descriptor for the folder, not through the folder's
    // name.
    const fs::path through = fs::path("/proc/self/fd") / std::to_string(fd) / "probe";
    auto update = ResourceUpdate::begin(through);
    ASSERT_TRUE(update);
    update->put(RT_RCDATA, 1, kDefaultLanguage, bytes("through the folder"));
    // After begin, the folder is renamed and a decoy is planted under its old name; commit must
    // still write into the folder begin reached.
    fs::rename(folder, dir_ / "moved");
    fs::create_directory(folder);
    write_all(folder / "probe", bytes("planted"));
    EXPECT_TRUE(update->commit());
    ::close(fd);
    EXPECT_EQ(run(dir_ / "moved" / "probe"), "title=Probe\ndata=through the folder\n");
    EXPECT_EQ(read_all(folder / "probe"), bytes("planted"));
    // Only the planted file is there, so commit left no temp file in the new folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(ResourceFileTest, CorruptOrMissingFilesAreRefusedUntouched) {
    // A trailer that points outside the file.
    auto image = read_all(program_);
    auto corrupt = image;
    // The trailer's offset lies 100 bytes beyond the end of the file it is appended to.
    auto trailer = make_trailer(image.size() + 100, 4);
    corrupt.insert(corrupt.end(), trailer.begin(), trailer.end());
    write_all(program_, corrupt);
    ResError err = ResError::None;
    EXPECT_FALSE(ResourceModule::open(program_, &err));
    EXPECT_EQ(err, ResError::Corrupt);
    EXPECT_FALSE(ResourceUpdate::begin(program_, &err));
    EXPECT_EQ(err, ResError::Corrupt);
    // Neither open nor begin altered the refused file.
    EXPECT_EQ(read_all(program_), corrupt);

    EXPECT_FALSE(ResourceModule::open(dir_ / "missing", &err));
    EXPECT_EQ(err, ResError::OpenFailed);
    EXPECT_FALSE(ResourceUpdate::begin(dir_ / "missing", &err));
    EXPECT_FALSE(ResourceModule::open(dir_, &err));  // a folder
    // A FIFO is refused at once, never waited on.
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    // ends_without_waiting fails the check if either call blocks on opening the FIFO.
    EXPECT_TRUE(zelm::test::ends_without_waiting(
        [&] {
            EXPECT_FALSE(ResourceModule::open(dir_ / "fifo", &err));
            EXPECT_FALSE(ResourceUpdate::begin(dir_ / "fifo", &err));
        },
        dir_ / "fifo"));

    // A plain file without a table has no resources and can get some.
    write_all(dir_ / "plain", bytes("plain data"));
    auto plain = ResourceModule::open(dir_ / "plain");
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->table().entries().empty());
    auto update = ResourceUpdate::begin(dir_ / "plain");
    ASSERT_TRUE(update);
    update->put(RT_RCDATA, 5, kDefaultLanguage, bytes("r"));
    ASSERT_TRUE(update->commit());
    auto after = read_all(dir_ / "plain");
    // The original bytes stay at the start, and the new table goes after them.
    EXPECT_EQ(std::string(after.begin(), after.begin() + 10), "plain data");
    EXPECT_EQ(vec(ResourceModule::open(dir_ / "plain")->find(RT_RCDATA, 5)), bytes("r"));
}

TEST_F(ResourceFileTest, ATableWhoseEntriesShareOneBlockIsCorrupt) {
    // 300 entries, all pointing at one 32 KiB block: copied one by one they
    // would take 300 times the table's size.
    constexpr uint32_t kEntries = 300, kBlock = 32 * 1024;
    // A count word, then 20-byte entries; here the shared block starts at 4 + 300 × 20 = 6004, and
    // the table is 6004 + 32768 = 38772 bytes long.
    const uint32_t data_at = 4 + kEntries * 20;
    std::vector<uint8_t> table(data_at + kBlock, 0x5A);
    auto put32 = [&table](size_t at, uint32_t v) {
        // Stores the low byte first.
        for (int i = 0; i < 4; ++i) table[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, kEntries);
    for (uint32_t i = 0; i < kEntries; ++i) {
        // Each entry holds type, name i + 1, language 0, offset and size; all 300 entries share
        // the same offset and size.
        put32(4 + i * 20, RT_RCDATA);
        put32(8 + i * 20, i + 1);
        put32(12 + i * 20, 0);
        put32(16 + i * 20, data_at);
        put32(20 + i * 20, kBlock);
    }
    auto file = read_all(program_);
    // The trailer gives the table's start, which is the old file size, and its length; it goes
    // after the table.
    const auto trailer = make_trailer(file.size(), table.size());
    file.insert(file.end(), table.begin(), table.end());
    file.insert(file.end(), trailer.begin(), trailer.end());
    write_all(program_, file);
    ResError err = ResError::None;
    EXPECT_FALSE(ResourceModule::open(program_, &err));
    EXPECT_EQ(err, ResError::Corrupt);
    EXPECT_FALSE(ResourceUpdate::begin(program_, &err));
    EXPECT_EQ(err, ResError::Corrupt);
    // The refused file is left exactly as written.
    EXPECT_EQ(read_all(program_), file);
}

TEST(ResourceModule, TheRunningProgramFindsItsOwnResources) {
    auto self = ResourceModule::self();
    ASSERT_TRUE(self);
    // self() gives an equal result on every call.
    EXPECT_EQ(self, ResourceModule::self());
    // The address of a function in this binary maps back to the same module.
    EXPECT_EQ(ResourceModule::containing(reinterpret_cast<const void*>(&utf8_to_utf16)), self);
    auto data = self->find(RT_RCDATA, 1);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "built in");
    EXPECT_EQ(utf16_to_utf8(*load_string(*self, 140)), "Probe");
    EXPECT_EQ(utf16_to_utf8(*load_string(*self, 141)), "Second");
    // 142's block exists but gives it no text, so it loads as empty; 160's block is absent, so
    // nothing loads for it.
    EXPECT_EQ(utf16_to_utf8(*load_string(*self, 142)), "");
    EXPECT_FALSE(load_string(*self, 160));
    // module_path of an address in this binary is the running program's path.
    EXPECT_EQ(module_path(reinterpret_cast<const void*>(&utf8_to_utf16)), fs::read_symlink("/proc/self/exe"));
    // A whole program carried as a resource, as built (resources included).
    EXPECT_EQ(vec(self->find(RT_RCDATA, 2)), read_all(ZELM_PROBE));
}

TEST(Rescat, ListPrintsTheTableInEnumerationOrder) {
    // One line per entry, in the order the table enumerates them.
    auto out = run(std::string(ZELM_RESCAT) + " list " + ZELM_PROBE);
    EXPECT_EQ(out, "NAME 1000 0x400 5\n6 9 0x400 54\n10 1 0x400 8\n");
}

// A source that cannot be read fails the run with a message: no crash, and
// the program stays as it was.
TEST_F(ResourceFileTest, RescatRefusesASourceItCannotRead) {
    fs::create_directory(dir_ / "folder");
    ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
    const auto before = read_all(program_);
    for (const char* source : {"folder", "fifo", "missing"}) {
        SCOPED_TRACE(source);
        // Each pass rewrites the list so that it names only the current source.
        std::ofstream(dir_ / "list.resources", std::ios::trunc)
            << "RT_RCDATA 1 0x400 file:" << source << "\n";
        // 2>&1 lets run capture the tool's error message along with its output.
        const std::string out = run(std::string(ZELM_RESCAT) + " append " + program_.string() + " " +
                                    (dir_ / "list.resources").string() + " 2>&1");
        EXPECT_NE(out.find("zelm_rescat: cannot read"), std::string::npos) << out;
        // 256 is the wait status for exit code 1.
        EXPECT_NE(out.find("[exit 256]"), std::string::npos) << out;
        // A failed append leaves the program byte-identical.
        EXPECT_EQ(read_all(program_), before);
    }
}
