/*
 * Exercises the INI layer in three parts: parsing text and looking keys up with defaults, parsing
 * integers, and editing. set_value rewrites text for one key and gives nullopt for arguments it
 * refuses. write_string applies that edit to a file on disk, replacing it while keeping its mode,
 * its symbolic link and the other entries in its directory. slurp and spit read and write files
 * byte for byte, so line ends can be compared exactly.
 */
#include "ini/ini.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <fstream>

namespace fs = std::filesystem;
using namespace zelm::ini;

namespace {

// Reads the whole file in binary mode so CR LF pairs survive; a file that cannot be opened gives
// an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Overwrites the file with exactly the given bytes. The temporary stream closes at the end of the
// statement, so the text is on disk before the next line runs.
void spit(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }

}  // namespace

TEST(IniRead, KeysFollowTheProfileRules) {
    auto ini = IniFile::parse(
        "\xEF\xBB\xBF"
        "orphan=1\r\n"
        "[Setting]\r\n"
        "  LogLevel =  7  \r\n"
        "bin=\"my file.sfw\"\r\n"
        "Single='x'\r\n"
        "Mismatched=\"x'\r\n"
        "empty=\r\n"
        "; Commented=1\r\n"
        "no equals sign\r\n"
        "loglevel=99\r\n"
        "[ debug ]\n"
        "LogToFile=1\n"
        "[SETTING]\n"
        "Late=1\n"
        "LogLevel=55");
    struct Case {
        const char* section;
        const char* key;
        std::optional<std::string> value;
    };
    // Section names match ignoring case and surrounding spaces, so "[ debug ]" answers DEBUG. A
    // key repeated in a section is ignored, and so is a later section of the same name, so
    // LogLevel stays 7 and not 99 or 55.
    const Case cases[] = {
        {"SETTING", "LOGLEVEL", "7"},       // case-insensitive, trimmed, first key wins
        {"setting", "bin", "my file.sfw"},  // quotes removed
        {"Setting", "Single", "x"},
        {"Setting", "Mismatched", "\"x'"},
        {"Setting", "empty", ""},
        {"Setting", "; Commented", std::nullopt},
        {"Setting", "no equals sign", std::nullopt},
        {"Setting", "Late", std::nullopt},  // only the first section of a name counts
        {"DEBUG", "LogToFile", "1"},
        {"", "orphan", std::nullopt},  // keys before any section belong to none
        {"Missing", "LogLevel", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ini.find(c.section, c.key), c.value) << c.key;

    // An empty value counts as missing for both getters, so the default comes back.
    EXPECT_EQ(ini.get_int("SETTING", "LogLevel", 12), 7);
    EXPECT_EQ(ini.get_int("SETTING", "empty", 12), 12);
    EXPECT_EQ(ini.get_int("SETTING", "absent", -3), -3);
    EXPECT_EQ(ini.get_string("SETTING", "empty", "sf.sfw"), "sf.sfw");
    EXPECT_EQ(ini.get_string("SETTING", "absent", "sf.sfw"), "sf.sfw");
    EXPECT_EQ(ini.get_string("SETTING", "bin", "sf.sfw"), "my file.sfw");
}

TEST(IniRead, IntegersAreDecimalWithSignOrHex) {
    // parse_int reads a leading number and ignores the rest: "12abc" is 12, "1e3" is 1, and text
    // with no readable number is 0. Leading zeros stay decimal. Values past 32 bits fold into
    // int32_t, so 4294967295 is -1 and 2147483648 is INT32_MIN.
    const std::pair<const char*, int32_t> cases[] = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"0x1F", 31},
        {"0XfF", 255},
        {"-0x10", -16},
        {"abc", 0},
        {"12abc", 12},
        {"0x", 0},
        {"1e3", 1},
        {"0x1G", 1},
        {"4294967295", -1},
        {"2147483648", INT32_MIN},
        {"-1", -1},
        {"007", 7},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(parse_int(text), value) << text;
}

TEST(IniRead, MissingFileGivesDefaults) {
    // A file that cannot be opened gives the defaults.
    EXPECT_EQ(get_int("/nonexistent/setting.ini", "SETTING", "LogLevel", 12), 12);
    EXPECT_EQ(get_string("/nonexistent/setting.ini", "SETTING", "bin", "sf.sfw"), "sf.sfw");
}

TEST(IniWrite, SetValueChangesOnlyTheKey) {
    struct Case {
        const char* what;
        const char* before;
        const char* section;
        const char* key;
        const char* after;
    };
    // set_value matches section and key ignoring case, keeps the key's own spelling and drops the
    // spaces around '='. A new key goes after the section's last non-blank line, and a new section
    // goes at the end. Added lines use the file's own line end, or CR LF when the text is empty.
    const Case cases[] = {
        {"update in place keeps spelling, comments and line ends",
         "\xEF\xBB\xBF; c\r\n[Config]\r\nClearSN_Data = 0\r\nOther=1\r\n", "CONFIG", "clearsn_data",
         "\xEF\xBB\xBF; c\r\n[Config]\r\nClearSN_Data=1\r\nOther=1\r\n"},
        {"first of two keys", "[A]\nk=0\nk=5\n", "a", "K", "[A]\nk=1\nk=5\n"},
        {"new key after the section's last line, before blank lines", "[A]\nx=1\n\n[B]\ny=2\n", "A", "k",
         "[A]\nx=1\nk=1\n\n[B]\ny=2\n"},
        {"new key in the last section without a final line end", "[A]\nx=1", "A", "k", "[A]\nx=1\nk=1\n"},
        {"new key in an empty section", "[A]\r\n[B]\r\n", "B", "k", "[A]\r\n[B]\r\nk=1\r\n"},
        {"new section", "[A]\nx=1", "CONFIG", "k", "[A]\nx=1\n[CONFIG]\nk=1\n"},
        {"new file", "", "CONFIG", "k", "[CONFIG]\r\nk=1\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(set_value(c.before, c.section, c.key, "1"), c.after) << c.what;

    // An empty section or key is refused. So is a section holding ']' or a line end, and a key
    // holding '=' or starting with '[' or ';'. A value with a line end is refused as well.
    const std::pair<const char*, const char*> refused[] = {
        {"", "k"}, {"A", ""}, {"A]", "k"}, {"A", "k=v"}, {"A\n", "k"}, {"A", "[k"}, {"A", ";k"},
    };
    for (const auto& [section, key] : refused)
        EXPECT_FALSE(set_value("[A]\n", section, key, "1")) << section << "/" << key;
    EXPECT_FALSE(set_value("[A]\n", "A", "k", "1\r\n[B]"));
}

TEST(IniWrite, WriteStringReplacesTheFileAtomically) {
    // A directory per process id keeps concurrent runs apart, and removing it first clears
    // anything left behind.
    fs::path dir = fs::temp_directory_path() / ("zelm_ini_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path file = dir / "setting.ini";

    // Under umask 027 a new file comes out as 0640, which is 0666 with 027 masked off. The old
    // mask is restored right after the write.
    const mode_t mask = ::umask(027);
    ASSERT_TRUE(write_string(file, "CONFIG", "ClearSN_Data", "1"));
    ::umask(mask);
    EXPECT_EQ(slurp(file), "[CONFIG]\r\nClearSN_Data=1\r\n");
    struct stat created {};
    ASSERT_EQ(::stat(file.c_str(), &created), 0);
    EXPECT_EQ(created.st_mode & 07777, 0640u);  // a new file follows the umask

    spit(file, "[SETTING]\nbin=a.sfw\n[CONFIG]\nClearSN_Data=1\n");
    ::chmod(file.c_str(), 0640);
    // The existing key keeps its spelling and the new key is appended to CONFIG. The LF line ends
    // of the rewritten file are kept, and so is mode 0640.
    ASSERT_TRUE(write_string(file, "config", "clearsn_data", "0"));
    ASSERT_TRUE(write_string(file, "CONFIG", "ClearAf_Data", "1"));
    EXPECT_EQ(slurp(file), "[SETTING]\nbin=a.sfw\n[CONFIG]\nClearSN_Data=0\nClearAf_Data=1\n");
    EXPECT_EQ(get_int(file, "CONFIG", "ClearAf_Data", 0), 1);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Through a symbolic link the target changes and the link stays.
    fs::create_symlink("setting.ini", dir / "link.ini");
    ASSERT_TRUE(write_string(dir / "link.ini", "CONFIG", "ClearSN_Data", "1"));
    EXPECT_TRUE(fs::is_symlink(dir / "link.ini"));
    EXPECT_EQ(get_int(file, "CONFIG", "ClearSN_Data", 0), 1);

    // Refused arguments and an unwritable place leave everything as it was.
    auto before = slurp(file);
    EXPECT_FALSE(write_string(file, "CONFIG", "k", "a\nb"));
    EXPECT_FALSE(write_string(dir / "missing" / "setting.ini", "CONFIG", "k", "1"));
    EXPECT_FALSE(write_string(dir, "CONFIG", "k", "1"));  // a folder
    EXPECT_EQ(slurp(file), before);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    // Only setting.ini and link.ini may remain, so a failed write must remove any temporary file
    // it made.
    EXPECT_EQ(entries, 2u);  // no temp files left behind
    fs::remove_all(dir);
}

// A path that exists but is no regular file (a socket, a FIFO) is not
// replaced by the writer, and the writer does not wait on it.
TEST(IniWrite, PathThatIsNoRegularFileIsLeftAsItWas) {
    // A bound Unix socket and a FIFO give two paths that exist as special files. symlink_status
    // then confirms each is still that kind of file, and reading it gives the default.
    fs::path dir = fs::temp_directory_path() / ("zelm_ini_special_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);

    const fs::path socket_path = dir / "socket.ini";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path has a fixed size, so the path plus its terminating zero must fit before strcpy
    // copies it.
    ASSERT_LT(socket_path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socket_path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const fs::path fifo_path = dir / "fifo.ini";
    ASSERT_EQ(::mkfifo(fifo_path.c_str(), 0600), 0);

    for (const auto& [path, type] :
         {std::pair{socket_path, fs::file_type::socket}, std::pair{fifo_path, fs::file_type::fifo}}) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(write_string(path, "CONFIG", "k", "1"));
        EXPECT_EQ(fs::symlink_status(path).type(), type);
        EXPECT_EQ(get_string(path, "CONFIG", "k", "none"), "none");
    }
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 2u);  // no temp files left behind
    ::close(fd);
    fs::remove_all(dir);
}
