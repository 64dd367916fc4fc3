// DFU_Upload and DFU_Detach against a simulated camera.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string_view>
#include <system_error>

#include "exports_fixture.h"
#include "sim/faults.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;  // another account

Bytes read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t permissions(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    return names;
}

Bytes pattern(size_t n, uint8_t seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + seed);
    return b;
}

// What the link at p names; empty when p is no link.
std::string link_text(const fs::path& p) {
    std::error_code ec;
    return fs::read_symlink(p, ec).string();
}

struct stat status_of(const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st;
}

// The simulated bus open to every account while the object lives, what it
// adds meanwhile included (the umask is 0), so that a process of another
// account reaches the cameras.
class BusOpenToAll {
public:
    BusOpenToAll() {
        const char* root = std::getenv("UMOCKDEV_DIR");
        if (!root) return;
        constexpr auto kAll = fs::perms::others_read | fs::perms::others_write | fs::perms::others_exec;
        fs::permissions(root, kAll, fs::perm_options::add);
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (!e.is_symlink()) fs::permissions(e.path(), kAll, fs::perm_options::add);
    }
    ~BusOpenToAll() { ::umask(mask_); }
    BusOpenToAll(const BusOpenToAll&) = delete;
    BusOpenToAll& operator=(const BusOpenToAll&) = delete;

private:
    mode_t mask_ = ::umask(0);
};

// DFU_Upload in a process of user and group kOther; its exit status. The
// helper runs from a copy in a folder that account reaches (the build tree
// may lie where it cannot), without the sanitizers' leak check (whose
// suppressions file may lie there too).
int upload_as_other_account(const std::string& port_path, const fs::path& out, int32_t size) {
    const zelm::test::TempFolder programs("upload-helper");
    const fs::path helper = programs.path() / "upload_helper";
    std::error_code ec;
    fs::copy_file(UPLOAD_HELPER, helper, ec);
    if (ec || ::chmod(programs.path().c_str(), 0755) != 0) return -1;

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        if (entry.starts_with("LSAN_OPTIONS=")) continue;
        env_text.emplace_back(entry);
        if (entry.starts_with("ASAN_OPTIONS=")) env_text.back() += ":detect_leaks=0";
    }
    std::vector<char*> env;
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);

    const std::string uid = "--reuid=" + std::to_string(kOther), gid = "--regid=" + std::to_string(kOther);
    const std::string size_text = std::to_string(size);
    const char* argv[] = {"setpriv",      uid.c_str(),       gid.c_str(), "--clear-groups",  "--",
                          helper.c_str(), port_path.c_str(), out.c_str(), size_text.c_str(), nullptr};
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "setpriv", nullptr, nullptr, const_cast<char* const*>(argv), env.data()) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

using UploadExport = ExportsSim;

// The dump goes where a plain open of the name would write, whole: through
// links (they stay), into a device as it is, into a file of a folder that
// takes no new file as it is; a replaced file keeps its owner, group and
// mode; a dump read in full stays although the way back to run-time mode
// fails.
TEST_F(UploadExport, DumpGoesWhereAPlainOpenOfTheNameWould) {
    constexpr int32_t kSize = 65536;
    const Bytes earlier = pattern(100000, 3);
    struct Row {
        const char* name;
        // Lays out the row's folder; the name handed to DFU_Upload.
        std::function<fs::path(const fs::path& dir)> prepare;
        bool as_other_account = false;
        bool reset_fails = false;
        int result = DFU_OK;
        // The row's folder afterwards, with the flash the dump should hold.
        std::function<void(const fs::path& dir, const Bytes& flash)> check;
    };
    auto put = [&](const fs::path& p, uid_t owner, mode_t mode) {
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(earlier.data()),
                   static_cast<std::streamsize>(earlier.size()));
        ASSERT_EQ(::chown(p.c_str(), owner, owner), 0);
        ASSERT_EQ(::chmod(p.c_str(), mode), 0);
    };
    // p holds the whole dump and is a file of owner with mode.
    auto whole_dump = [](const fs::path& p, const Bytes& flash, uid_t owner, mode_t mode) {
        EXPECT_EQ(read_file(p), flash);
        const struct stat st = status_of(p);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_EQ(st.st_uid, owner);
        EXPECT_EQ(st.st_gid, owner);
    };
    const Row rows[] = {
        {"through a link to a file",
         [&](const fs::path& dir) {
             fs::create_directories(dir / "d");
             fs::create_directories(dir / "keep");
             put(dir / "keep" / "dump.bin", 0, 0640);
             fs::create_symlink("../keep/dump.bin", dir / "d" / "out");
             return dir / "d" / "out";
         },
         false, false, DFU_OK,
         [&](const fs::path& dir, const Bytes& flash) {
             EXPECT_EQ(link_text(dir / "d" / "out"), "../keep/dump.bin");
             whole_dump(dir / "keep" / "dump.bin", flash, 0, 0640);
             EXPECT_EQ(names_in(dir / "d"), std::vector<std::string>{"out"});
             EXPECT_EQ(names_in(dir / "keep"), std::vector<std::string>{"dump.bin"});
         }},
        {"through a link to /dev/null",
         [](const fs::path& dir) {
             fs::create_symlink("/dev/null", dir / "null");
             return dir / "null";
         },
         false, false, DFU_OK,
         [](const fs::path& dir, const Bytes&) {
             EXPECT_EQ(link_text(dir / "null"), "/dev/null");
             EXPECT_EQ(names_in(dir), std::vector<std::string>{"null"});
             EXPECT_TRUE(S_ISCHR(status_of("/dev/null").st_mode));
         }},
        {"as root over another account's file",
         [&](const fs::path& dir) {
             put(dir / "dump.bin", kOther, 0604);
             return dir / "dump.bin";
         },
         false, false, DFU_OK,
         [&](const fs::path& dir, const Bytes& flash) {
             whole_dump(dir / "dump.bin", flash, kOther, 0604);
             EXPECT_EQ(names_in(dir), std::vector<std::string>{"dump.bin"});
         }},
        {"another account's file in a folder that takes no new file",
         [&](const fs::path& dir) {
             fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
             put(dir / "dump.bin", kOther, 0644);
             return dir / "dump.bin";
         },
         true, false, DFU_OK,
         [&](const fs::path& dir, const Bytes& flash) {
             whole_dump(dir / "dump.bin", flash, kOther, 0644);
             EXPECT_EQ(names_in(dir), std::vector<std::string>{"dump.bin"});
         }},
        {"the reset after a complete read fails",
         [&](const fs::path& dir) {
             put(dir / "dump.bin", 0, 0640);
             return dir / "dump.bin";
         },
         false, true, DFU_ERR_USB,
         [&](const fs::path& dir, const Bytes& flash) {
             whole_dump(dir / "dump.bin", flash, 0, 0640);
             EXPECT_EQ(names_in(dir), std::vector<std::string>{"dump.bin"});
             EXPECT_TRUE(logged(" [util] error resetting after download: LIBUSB_ERROR_OTHER"));
             EXPECT_EQ(field(handle_.last_error), -99);  // LIBUSB_ERROR_OTHER
         }},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path dir = dir_ / std::to_string(++n);
        fs::create_directory(dir);
        const fs::path out = row.prepare(dir);
        sim::CameraConfig config = runtime_camera();
        if (row.reset_fails) {
            config.detach_in_dfu_returns_to_runtime = false;  // the reset takes it back, and fails
            config.reset_in_dfu_fails = true;
        }
        const Bytes flash = pattern(kSize, static_cast<uint8_t>(n));
        if (row.as_other_account) {
            fs::permissions(dir_, fs::perms::others_exec, fs::perm_options::add);
            BusOpenToAll open;
            auto [camera, device, path] = attach(config);
            camera.with_state([&](sim::CameraState& s) { s.flash.write(0, flash); });
            EXPECT_EQ(upload_as_other_account(path, out, kSize), row.result);
        } else {
            auto [camera, device, path] = attach_and_init(config);
            camera.with_state([&](sim::CameraState& s) { s.flash.write(0, flash); });
            EXPECT_EQ(DFU_Upload(&handle_, out.c_str(), kSize), row.result);
        }
        row.check(dir, flash);
        DFU_Finalize(&handle_);
    }
}

// The size asked for, capped; 0 or a negative size reads until the device's
// short block. The complete upload ends with the camera back in run-time
// mode (DFU_DETACH and the USB reset) and result 0, although the reset finds
// the device gone. The new file's mode follows the umask.
TEST_F(UploadExport, FlashArrivesInTheFileAndTheCameraReturnsToRuntimeMode) {
    struct Umask {
        mode_t old = ::umask(027);
        ~Umask() { ::umask(old); }
    } mask;
    struct Case {
        int32_t size;
        uint32_t device_limit;  // bytes the camera's upload offers
        size_t expected;
    } cases[] = {
        {65536, 1u << 20, 65536},
        {0x30000, 1u << 20, 0x30000},
        {0, 5000, 5000},
        {-1, 5000, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        auto [camera, device, path] = attach_and_init(runtime_camera());
        const Bytes flash = pattern(1u << 20, static_cast<uint8_t>(c.size));
        camera.with_state([&](sim::CameraState& s) {
            s.flash.write(0, flash);
            s.dfu.upload.size = c.device_limit;
        });
        const std::filesystem::path out = file_path("dump" + std::to_string(c.size) + ".bin");

        ASSERT_EQ(DFU_Upload(&handle_, out.c_str(), c.size), 0);
        EXPECT_EQ(read_file(out), Bytes(flash.begin(), flash.begin() + static_cast<long>(c.expected)));
        EXPECT_EQ(permissions(out), 0640u);
        EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
        EXPECT_EQ(field(handle_.last_error), 0);
        EXPECT_STREQ(handle_.last_error_text, "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED\r\n");
        EXPECT_EQ(count_requests(device, kDfuIn, kUpload), (c.expected + 4095) / 4096);
        EXPECT_EQ(count_requests(device, kDfuOut, kDetach), 2u);  // into DFU mode and back
        EXPECT_FALSE(logged(" [util] can't detach"));
        DFU_Finalize(&handle_);
    }
}

TEST_F(UploadExport, OutputFileThatCannotBeCreatedGivesSeventyThree) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    const std::string unwritable[] = {(dir_ / "no-such-folder" / "dump.bin").string(), dir_.string()};
    for (const std::string& out : unwritable) {
        SCOPED_TRACE(out);
        EXPECT_EQ(DFU_Upload(&handle_, out.c_str(), 4096), DFU_ERR_OUTPUT_FILE);
        EXPECT_TRUE(logged(" [util] Cannot open file " + out + " for writing"));
    }
    EXPECT_EQ(count_requests(device, kDfuIn, kUpload), 0u);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "no-such-folder"));
}

// A dump that fails midway leaves an earlier dump of that name as it was.
TEST_F(UploadExport, FailedTransferIsKeptInTheHandleAndGivesSeventyFour) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    device.inject(sim::FaultRule::at(sim::Match::request(kDfuIn, kUpload), sim::fault::stall(), 2));
    const Bytes earlier = pattern(100000, 7);
    write_file("dump.bin", earlier);
    EXPECT_EQ(DFU_Upload(&handle_, file_path("dump.bin").c_str(), 65536), DFU_ERR_USB);
    EXPECT_EQ(read_file(file_path("dump.bin")), earlier);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"dump.bin"});
    EXPECT_EQ(field(handle_.last_error), -9);  // LIBUSB_ERROR_PIPE
    EXPECT_STREQ(handle_.last_error_text, "LIBUSB_ERROR_PIPE\r\n");
    EXPECT_EQ(count_requests(device, kDfuOut, kDetach), 1u);  // the run-time detach only
}

TEST_F(UploadExport, CameraThatCannotBePreparedGivesFour) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    bus_.unplug(device);
    EXPECT_EQ(DFU_Upload(&handle_, file_path("dump.bin").c_str(), 4096), DFU_ERR_PREPARE);
    EXPECT_FALSE(std::filesystem::exists(file_path("dump.bin")));
}

using DetachExport = ExportsSim;

TEST_F(DetachExport, RuntimeCameraGoesIntoDfuModeAndIsFoundAgainAfterwards) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    ASSERT_EQ(DFU_Detach(&handle_), 0);
    EXPECT_EQ(camera.mode(), sim::Mode::Dfu);
    EXPECT_EQ(count_requests(device, kDfuOut, kDetach), 1u);

    // The next operation finds the camera again, now in DFU mode, and
    // returns it to run-time mode.
    camera.with_state([](sim::CameraState& s) { s.flash.write(0, Bytes(4096, 0x3C)); });
    ASSERT_EQ(DFU_Upload(&handle_, file_path("dump.bin").c_str(), 4096), 0);
    EXPECT_EQ(read_file(file_path("dump.bin")), Bytes(4096, 0x3C));
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
}

TEST_F(DetachExport, DfuModeCameraGetsTheRequestAndItsResultComesBack) {
    struct Case {
        const char* name;
        bool detach_returns;  // the camera takes DFU_DETACH in DFU mode
        int result;
        sim::Mode mode_after;
    } cases[] = {
        {"taken", true, 0, sim::Mode::Runtime}, {"stalled", false, -9, sim::Mode::Dfu},  // LIBUSB_ERROR_PIPE
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CameraConfig config = sim::CameraConfig::dfu_camera();
        config.detach_in_dfu_returns_to_runtime = c.detach_returns;
        auto [camera, device, path] = attach_and_init(config);
        EXPECT_EQ(DFU_Detach(&handle_), c.result);
        EXPECT_EQ(camera.mode(), c.mode_after);
        const auto detaches = device.log().controls(sim::Match::request(kDfuOut, kDetach));
        ASSERT_EQ(detaches.size(), 1u);
        EXPECT_EQ(detaches[0].setup.wValue, 1000);
        DFU_Finalize(&handle_);
    }
}

TEST_F(DetachExport, CameraThatCannotBePreparedGivesFour) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    device.inject(sim::FaultRule::at(sim::Match::request(kDfuOut, kDetach), sim::fault::stall(), 1));
    EXPECT_EQ(DFU_Detach(&handle_), DFU_ERR_PREPARE);
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
    bus_.unplug(device);
    EXPECT_EQ(DFU_Detach(&handle_), DFU_ERR_PREPARE);
}

}  // namespace
