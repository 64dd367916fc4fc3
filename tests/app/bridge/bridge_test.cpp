// The camera-library bridge with our QuorvaneCamera.dll and a simulated
// camera: which copy is loaded, the version, sessions shared with the update
// library, and unloading while a call is in flight.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>

#include "bridge/camera_bridge.h"
#include "prepare/camera_library.h"
#include "resources/resources.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "support/scoped_temp_dir.h"
#include "support/temp_folder.h"
#include "system/hook.h"
#include "system/system.h"
#include "system/utf.h"
#include "utilities.h"

using namespace tarnwick;

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kVid = sim::kSimVendorId;
constexpr uint16_t kPid = sim::kSimRuntimeProductId;

std::vector<uint8_t> dll_bytes() {
    std::ifstream in(ZELM_CAMERA_DLL, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<fs::path> files_in(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

// The file the loader took the entry from, by the name it was loaded with.
std::string loaded_from(const void* entry) {
    Dl_info info{};
    return ::dladdr(entry, &info) != 0 && info.dli_fname ? info.dli_fname : "";
}

// The session works: a register of the camera reads through the entry.
bool reads_register(GetASICRegisterFn get) {
    uint8_t value = 0;
    return get != nullptr && get(0, 0x20A4, &value) == kCamOk && value == 0x3E;
}

class Bridge : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = temp_folder_.path();
        ASSERT_FALSE(dir_.empty());
        tool_ = dir_ / "tool";
        temp_ = dir_ / "temp";
        fs::create_directories(tool_);
        fs::create_directories(temp_);
        camera_ = std::make_shared<sim::Camera>(sim::CameraConfig::runtime_camera());
        camera_->with_state([](sim::CameraState& s) { s.flash.registers[0x20A4] = 0x3E; });
        bus_.attach(camera_, sim::PortPath{1, {3}});
        reader_.emplace([this]() -> std::optional<std::vector<uint8_t>> {
            ++extractions_;
            if (!resource_) return std::nullopt;
            return dll_bytes();
        });
        temp_dir_.emplace(temp_);
        bridge_ = std::make_unique<CameraBridge>(CameraBridgeFolders{tool_});
    }
    void TearDown() override {
        bridge_.reset();
        UnloadCameraLibrary();
        reader_.reset();
        temp_dir_.reset();
    }

    bool bridge_reads() {
        return bridge_->Call([](const CameraFunctionTable& t) { return reads_register(t.GetASICRegister); });
    }

    zelm::test::TempFolder temp_folder_{"bridge_test"};
    fs::path dir_, tool_, temp_;
    sim::UsbBus bus_;
    std::shared_ptr<sim::Camera> camera_;
    std::unique_ptr<CameraBridge> bridge_;
    std::optional<zelm::sys::ScopedHook<&SetCameraDllReader>> reader_;
    std::optional<zelm::test::ScopedTempDir> temp_dir_;
    bool resource_ = true;
    int extractions_ = 0;
};

TEST_F(Bridge, CopyBesideTheToolIsPreferred) {
    const fs::path beside = tool_ / kQuorvaneCameraFileName;
    fs::copy_file(ZELM_CAMERA_DLL, beside);
    {
        auto update = zelm::res::ResourceUpdate::begin(beside);
        ASSERT_TRUE(update);
        const std::string record = "FixedFileVersion=1.2.3.4\n";
        ASSERT_TRUE(
            update->put(zelm::res::RT_VERSION, 1, 0x400, std::vector<uint8_t>(record.begin(), record.end())));
        ASSERT_TRUE(update->commit());
    }

    CameraDllVersion v;
    ASSERT_TRUE(bridge_->GetCameraDllVersion(&v));
    EXPECT_EQ((std::array<uint32_t, 4>{v.major, v.minor, v.build, v.revision}),
              (std::array<uint32_t, 4>{1, 2, 3, 4}));
    EXPECT_TRUE(bridge_->BesideTool());

    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
    EXPECT_EQ(bridge_->LoadedPath(), beside);
    EXPECT_EQ(std::wstring(bridge_->LoadedPathForUpdateLibrary()), beside.wstring());
    EXPECT_TRUE(bridge_reads());
    // Two inits in a row unload and load again.
    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
    EXPECT_TRUE(bridge_reads());
    EXPECT_EQ(extractions_, 0);
    EXPECT_TRUE(files_in(temp_).empty()) << "a temp copy was written";
}

// The extracted copy is an unnamed file loaded through its descriptor: the
// temp folder never holds a name for it, and the one copy serves every init
// and stays loadable for the update library after an UnInit.
TEST_F(Bridge, ExtractedCopyIsUnnamedAndKeptForTheBridgesLife) {
    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
    const fs::path first = bridge_->LoadedPath();
    EXPECT_EQ(first.parent_path(), "/proc/self/fd");
    EXPECT_EQ(bridge_->TempPath(), first);
    struct stat st {};
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 0077, 0u);
    EXPECT_TRUE(files_in(temp_).empty());
    EXPECT_TRUE(bridge_reads());

    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
    EXPECT_EQ(bridge_->LoadedPath(), first);  // reused
    EXPECT_EQ(extractions_, 1);

    EXPECT_TRUE(bridge_->CameraUnInit());
    EXPECT_TRUE(bridge_->LoadedPath().empty());
    EXPECT_EQ(bridge_->LoadedPathForUpdateLibrary(), nullptr);
    EXPECT_FALSE(bridge_->Call([](const CameraFunctionTable& t) { return bool(t.module) || t.O__O; }));
    // The path handed out still leads to the copy, never to another file.
    const std::wstring handed = zelm::sys::utf8_to_wide(first.string());
    dfu_set_camera_library_path(handed.c_str());
    EXPECT_TRUE(LoadCameraLibrary(kVid, kPid));
    EXPECT_TRUE(
        dfu_camera_call([](const DfuCameraFunctionTable& t) { return reads_register(t.GetASICRegister); }));
    EXPECT_EQ(dfu_camera_call([](const DfuCameraFunctionTable& t) {
                  return loaded_from(reinterpret_cast<const void*>(t.GetASICRegister));
              }),
              first.string());
    UnloadCameraLibrary();
    dfu_set_camera_library_path(nullptr);

    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
    EXPECT_EQ(bridge_->LoadedPath(), first);
    EXPECT_EQ(extractions_, 1);
    EXPECT_TRUE(files_in(temp_).empty());
}

TEST_F(Bridge, FailedExtractionLoadsByName) {
    resource_ = false;
    EXPECT_FALSE(bridge_->GetCameraDllVersion());
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's dlopen searches its own run path, not this program's.
    if (!bridge_->CameraInit(kVid, kPid)) GTEST_SKIP() << "the library is not on the sanitizer's search path";
#else
    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
#endif
    EXPECT_EQ(bridge_->LoadedPath(), fs::canonical(ZELM_CAMERA_DLL));
    EXPECT_TRUE(bridge_reads());
    EXPECT_TRUE(files_in(temp_).empty());
}

TEST_F(Bridge, FailedInitFreesTheLibrary) {
    EXPECT_FALSE(bridge_->CameraInit(0x1111, 0x2222));
    EXPECT_TRUE(bridge_->Call([](const CameraFunctionTable& t) {
        return !t.module && !t.QuorvaneCam_Init_ID && !t.QuorvaneCam_UnInit && !t.GetASICRegister;
    }));
    EXPECT_TRUE(bridge_->LoadedPath().empty());
}

TEST_F(Bridge, UsersOfTheSameCameraKeepTheirSessions) {
    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
    // The update library loads the path it was given, as "update_dll_path" does.
    dfu_set_camera_library_path(bridge_->LoadedPathForUpdateLibrary());
    ASSERT_TRUE(LoadCameraLibrary(kVid, kPid));

    EXPECT_TRUE(bridge_->CameraUnInit());
    EXPECT_TRUE(dfu_camera_call([](const DfuCameraFunctionTable& t) {
        return reads_register(t.GetASICRegister);
    })) << "the library's session was closed";

    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
    UnloadCameraLibrary();
    EXPECT_TRUE(bridge_reads()) << "the tool's session was closed";
    dfu_set_camera_library_path(nullptr);
}

TEST_F(Bridge, UnInitWaitsForACallInFlight) {
    ASSERT_TRUE(bridge_->CameraInit(kVid, kPid));
    std::atomic<bool> unloading{false}, unloaded{false};
    std::thread unloader;
    const bool ok = bridge_->Call([&](const CameraFunctionTable& t) {
        unloader = std::thread([&] {
            unloading = true;
            bridge_->CameraUnInit();
            unloaded = true;
        });
        while (!unloading) std::this_thread::yield();
        zelm::sys::sleep_ms(20);  // the unloader is at the lock by now
        // Still loaded and open while this call runs.
        return !unloaded && reads_register(t.GetASICRegister);
    });
    unloader.join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(unloaded);
    EXPECT_FALSE(bridge_->Call([](const CameraFunctionTable& t) { return bool(t.module); }));
}

}  // namespace
