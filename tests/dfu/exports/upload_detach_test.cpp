// DFU_Upload and DFU_Detach against a simulated camera.
#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "exports_fixture.h"
#include "sim/faults.h"

namespace {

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

using UploadExport = ExportsSim;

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
