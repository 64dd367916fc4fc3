// From a run-time camera to a flashed camera back in run-time mode, against
// simulated cameras: the detach and re-probe, the id matching, plain, DfuSe
// and in-memory downloads, the upload into memory, and the failures that
// must end in DFU_ERR_PREPARE or DFU_ERR_USB within bounded time.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>

#include "core/log.h"
#include "prepare/download_operations.h"
#include "prepare/white_list.h"
#include "prepare_fixture.h"
#include "sim/dfuse_memory.h"
#include "sim/libusb_wait.h"
#include "support/planted_files.h"
#include "support/scoped_temp_dir.h"
#include "support/temp_folder.h"
#include "transfer/poll_bound.h"
#include "vendor/maker_ids.h"

namespace {

constexpr uint16_t M = kMakerVendorId;
// The bmRequestType values for class requests to an interface (host-to-device and device-to-host)
// and the DFU class request numbers used to count and match the camera's traffic.
constexpr uint8_t kOut = 0x21, kIn = 0xA1;
constexpr uint8_t kDetach = 0, kDnload = 1, kUpload = 2, kGetStatus = 3, kClrStatus = 4;

// A camera with the vendor extension: the library does not reset it after
// a download, DFU_DETACH takes it back to run-time mode.
sim::CameraConfig runtime_camera(uint16_t runtime_pid = sim::kSimRuntimeProductId) {
    // Starts from the simulator's run-time camera, puts the maker's vendor id and the given
    // product id into its run-time personality, and makes DETACH in DFU mode return it to run-time
    // mode.
    sim::CameraConfig c = sim::CameraConfig::runtime_camera();
    c.runtime = sim::runtime_personality(M, runtime_pid);
    c.detach_in_dfu_returns_to_runtime = true;
    return c;
}

sim::CameraConfig dfu_camera() {
    sim::CameraConfig c = sim::CameraConfig::dfu_camera();
    c.detach_in_dfu_returns_to_runtime = true;
    return c;
}

// Reads through with_state. A read that the flash model refuses gives an empty vector, so a
// comparison fails cleanly rather than touching invalid memory.
std::vector<uint8_t> flash_bytes(sim::Camera& camera, uint32_t offset, uint32_t n) {
    return camera.with_state(
        [&](sim::CameraState& s) { return s.flash.read(offset, n).value_or(std::vector<uint8_t>{}); });
}

// The run-time bcdDevice. After a download the tests expect it to equal the first argument given
// to firmware_image.
uint16_t runtime_release(sim::Camera& camera) {
    return camera.with_state([](sim::CameraState& s) { return s.config.runtime.bcdDevice; });
}

// The release the camera shows to libusb now, in run-time mode.
bool shows_release(uint16_t vid, uint16_t pid, uint16_t release) {
    // Opens its own libusb context and waits until a device with exactly these ids and this
    // release is listed.
    sim::LibusbContext ctx;
    return sim::wait_for_device(ctx, [&](libusb_device*, const libusb_device_descriptor& d) {
        return d.idVendor == vid && d.idProduct == pid && d.bcdDevice == release;
    });
}

// A null handle and a zeroed handle (no context) are both refused: Prepare returns false with
// either flag, and every other entry returns DFU_ERR_ARGUMENT before it touches a device.
TEST(PrepareArguments, NullHandleOrContextIsAFailure) {
    DFU_Handle zeroed{};
    EXPECT_FALSE(DFU_Internal_Prepare(nullptr, false));
    EXPECT_FALSE(DFU_Internal_Prepare(&zeroed, false));
    EXPECT_FALSE(DFU_Internal_Prepare(&zeroed, true));
    EXPECT_EQ(DFU_Internal_Perform_Download(nullptr), DFU_ERR_ARGUMENT);
    EXPECT_EQ(DFU_Internal_Perform_Download(&zeroed), DFU_ERR_ARGUMENT);
    EXPECT_EQ(DFU_Internal_Erase(&zeroed, 4), DFU_ERR_ARGUMENT);
    const uint8_t byte = 0;
    EXPECT_EQ(DFU_Internal_Download_Buffer(&zeroed, &byte, 1, false), DFU_ERR_ARGUMENT);
    uint8_t* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(DFU_Internal_Upload_Buffer(&zeroed, &out, &size, 1), DFU_ERR_ARGUMENT);
}

using Download = PrepareSim;

TEST_F(Download, RuntimeCameraIsDetachedFoundAgainFlashedAndBackWithItsNewRelease) {
    // attach_and_init puts the camera on the bus and initializes handle_ for it, giving the camera
    // model, its bus device and its path.
    auto [camera, device, path] = attach_and_init(runtime_camera());
    const std::vector<uint8_t> image = firmware_image(0x0205, 5000);
    load_into_context(handle_, with_suffix(image, M, sim::kSimRuntimeProductId));

    ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);

    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
    EXPECT_EQ(runtime_release(camera), 0x0205);
    EXPECT_TRUE(shows_release(M, sim::kSimRuntimeProductId, 0x0205));
    EXPECT_TRUE(logged("Match product ID from file: 0B22"));

    // DETACH and the reset in run-time mode (first enumeration), the blocks in
    // DFU mode (second), then back to run-time mode (third).
    const sim::RequestLog log = device.log();
    // Records the enumeration index of each DETACH and DNLOAD, so the test can tell which
    // personality (run-time or DFU) received each request.
    std::vector<uint32_t> detach_enum, dnload_enum;
    for (const auto& r : log.controls(sim::Match::request(kOut, kDetach)))
        detach_enum.push_back(r.enumeration);
    for (const auto& r : log.controls(sim::Match::request(kOut, kDnload)))
        dnload_enum.push_back(r.enumeration);
    ASSERT_FALSE(detach_enum.empty());
    EXPECT_EQ(detach_enum.front(), 1u);
    ASSERT_EQ(dnload_enum.size(), 6u);  // 5 blocks of up to 1024 bytes and the completion block
    for (uint32_t e : dnload_enum) EXPECT_EQ(e, 2u);
    // Three enumerations: run-time, DFU after the detach, and run-time again after the download.
    EXPECT_EQ(device.enumerations(), 3u);

    // The found list was dropped; a second operation finds the camera again.
    EXPECT_EQ(dfu_first_interface(handle_.context), nullptr);
    // A second, in-memory download of 3000 bytes with seed 9. The camera has re-enumerated, so it
    // must be searched for again, which adds two more enumerations (5 in all).
    const std::vector<uint8_t> next =
        with_suffix(firmware_image(0x0206, 3000, 9), M, sim::kSimRuntimeProductId);
    ASSERT_EQ(DFU_Internal_Download_Buffer(&handle_, next.data(), static_cast<uint32_t>(next.size()), false),
              DFU_OK);
    // The flash holds the file less its 16-byte DFU suffix, which here is 3006 bytes.
    EXPECT_EQ(flash_bytes(camera, 0, 3006), std::vector<uint8_t>(next.begin(), next.end() - 16));
    EXPECT_EQ(runtime_release(camera), 0x0206);
    EXPECT_EQ(device.enumerations(), 5u);
}

TEST_F(Download, MatchingThroughPairsWhiteListAndMismatch) {
    // Two white-list records, both with vendor M: device 0x0B22 takes files 0x0B99, and device
    // 0x0B40 takes files 0x0B41.
    const std::vector<uint16_t> wl_device = {M, 0x0B22, 0, 0, M, 0x0B40, 0, 0};
    const std::vector<uint16_t> wl_file = {M, 0x0B99, 0, 0, M, 0x0B41, 0, 0};
    // codes are the camera's vendor extension codes. An empty list also turns off
    // detach_in_dfu_returns_to_runtime for that camera.
    struct Case {
        const char* name;
        uint16_t device_pid;
        uint16_t file_pid;
        bool white_list;
        uint8_t attributes;  // DFU-mode functional attributes
        std::vector<uint8_t> codes;
        int result;
        const char* log;
    };
    using F = sim::DfuFunctional;
    const Case cases[] = {
        {"direct", 0x0B22, 0x0B22, false, F::kCanDownload, {0x80, 0xC0}, DFU_OK, "Match product ID"},
        {"built-in pair, manifestation tolerant",
         0x2BAE,
         0x2BA5,
         false,
         F::kCanDownload | F::kManifestationTolerant,
         {0x80, 0xC0},
         DFU_OK,
         "bypass pid : 0x2BAE -> 0x2BA5"},
        {"white-list pair, no vendor extension",
         0x0B22,
         0x0B99,
         true,
         F::kCanDownload | F::kManifestationTolerant,
         {},
         DFU_OK,
         "(EX) bypass pid : 0xB22 -> 0xB99"},
        {"mismatch",
         0x0B22,
         0x0B99,
         false,
         F::kCanDownload,
         {0x80, 0xC0},
         DFU_ERR_FILE,
         "product ID not match"},
        {"pair's file on another device",
         0x0B22,
         0x2BA5,
         true,
         F::kCanDownload,
         {0x80, 0xC0},
         DFU_ERR_FILE,
         "product ID not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Per case, either both records (8 words) or count 0, which turns the list off.
        dfu_set_white_list(c.white_list ? 8 : 0, wl_device.data(), wl_file.data());
        sim::CameraConfig config = runtime_camera(c.device_pid);
        config.dfu.functional.bmAttributes = c.attributes;
        config.extension_codes = c.codes;
        config.detach_in_dfu_returns_to_runtime = !c.codes.empty();
        auto [camera, device, path] = attach_and_init(config);
        // The flash is erased so that a refused file can be seen as flash still all 0xFF.
        camera.with_state([](sim::CameraState& s) { s.flash.erase(0, s.flash.size()); });
        const std::vector<uint8_t> image = firmware_image(0x0301, 2500);
        load_into_context(handle_, with_suffix(image, M, c.file_pid));

        EXPECT_EQ(DFU_Internal_Perform_Download(&handle_), c.result);
        EXPECT_TRUE(logged(c.log));
        EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
        if (c.result == DFU_OK) {
            EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(image.size())), image);
            EXPECT_EQ(runtime_release(camera), 0x0301);
        } else {
            // A mismatch is decided before anything is sent: no DETACH, no DNLOAD, and the flash
            // stays erased.
            EXPECT_EQ(flash_bytes(camera, 0, 16), std::vector<uint8_t>(16, 0xFF));
            EXPECT_EQ(count_requests(device, kOut, kDetach), 0u);
            EXPECT_EQ(count_requests(device, kOut, kDnload), 0u);
        }
        // The handle is finalized before the next case initializes it again for a new camera.
        DFU_Finalize(&handle_);
    }
}

TEST_F(Download, MatchingIsSkippedWithOptionBitsZeroAndOne) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    // Options 3 sets bits 0 and 1, which skips id matching. The file for 1234:9999 is written
    // although nothing matches, and only the check after the preparation logs the mismatch.
    handle_.options = 3;
    const std::vector<uint8_t> image = firmware_image(0x0401, 1500);
    load_into_context(handle_, with_suffix(image, 0x1234, 0x9999));
    EXPECT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);
    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(image.size())), image);
    EXPECT_FALSE(logged("ID not match"));
    EXPECT_TRUE(logged("Error: File ID 1234:9999 does not match device"));
}

// Only both bits together skip the matching; either one alone does not.
TEST_F(Download, OneOptionBitAloneStillMatches) {
    // With either bit alone, matching still runs. The file's vendor 0x1234 is not M, so the
    // download is refused with DFU_ERR_FILE and no DNLOAD is sent.
    for (uint32_t options : {1u, 2u}) {
        SCOPED_TRACE(options);
        captured_log().clear();
        auto [camera, device, path] = attach_and_init(runtime_camera());
        handle_.options = options;
        load_into_context(handle_, with_suffix(firmware_image(0x0402, 1500), 0x1234, 0x9999));
        EXPECT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_ERR_FILE);
        EXPECT_TRUE(logged("vendor ID not match"));
        EXPECT_EQ(count_requests(device, kOut, kDnload), 0u);
        DFU_Finalize(&handle_);
    }
}

// A camera found in DFU mode takes a file of another product (the way back
// for a camera whose firmware is broken), but the file's ids are adopted for
// that download only: the check after the preparation names the mismatch,
// and the next download on the same context matches its file against the
// camera as found again.
TEST_F(Download, FileIdsAdoptedFromAFileLastForOneDownload) {
    auto [camera, device, path] = attach_and_init(dfu_camera());
    const std::vector<uint8_t> foreign = firmware_image(0x0411, 1500);
    // Product 0x0B99 matches neither of the camera's ids, yet the download is taken because the
    // camera was found in DFU mode.
    load_into_context(handle_, with_suffix(foreign, M, 0x0B99));
    ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);
    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(foreign.size())), foreign);
    char line[128];
    // The exact expected line, in lowercase hex: the file's ids, then the two id pairs of the
    // device. Both pairs are the DFU-mode ids here, since that is how the camera was found.
    std::snprintf(line, sizeof line,
                  " [util] Error: File ID %04x:0b99 does not match device (%04x:%04x or %04x:%04x)", M, M,
                  sim::kSimDfuProductId, M, sim::kSimDfuProductId);
    EXPECT_TRUE(logged(line)) << line;
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);

    // The camera's own file, on the same context: matched and written.
    captured_log().clear();
    const std::vector<uint8_t> own = firmware_image(0x0412, 2500, 5);
    // This uses the camera's own run-time product id. It matches only if the ids adopted from the
    // foreign file were dropped after the first download.
    load_into_context(handle_, with_suffix(own, M, sim::kSimRuntimeProductId));
    ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);
    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(own.size())), own);
    EXPECT_EQ(runtime_release(camera), 0x0412);
    EXPECT_FALSE(logged("Error: File ID"));
}

TEST_F(Download, WillDetachCameraNeedsNoResetAndTakesControlPacketBlocks) {
    sim::CameraConfig config = runtime_camera();
    // With kWillDetach the camera leaves run-time mode by itself, so the host sends no reset after
    // DETACH. A wTransferSize of 0 makes the library log the problem and fall back to the control
    // endpoint's 64-byte packet size.
    config.runtime.functional.bmAttributes |= sim::DfuFunctional::kWillDetach;
    config.dfu.functional.wTransferSize = 0;  // none reported: bMaxPacketSize0 serves
    auto [camera, device, path] = attach_and_init(config);
    const std::vector<uint8_t> image = firmware_image(0x0502, 800);
    load_into_context(handle_, with_suffix(image, M, sim::kSimRuntimeProductId));
    ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);
    EXPECT_TRUE(logged("Device will detach and reattach"));
    EXPECT_TRUE(logged("Transfer size must be specified"));
    EXPECT_TRUE(logged("Adjusted transfer size to 64"));
    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(image.size())), image);
    // 800 bytes in 64-byte blocks: 12 full blocks plus one of 32 bytes, then the completion block,
    // for 14 DNLOADs.
    EXPECT_EQ(count_requests(device, kOut, kDnload), (image.size() + 63) / 64 + 1);
    // The only reset is the one after manifestation, in DFU mode.
    const sim::RequestLog log = device.log();
    // Every reset in the log must fall in enumeration 2, which is DFU mode.
    for (const auto& r : log.records()) {
        if (r.kind == sim::EventKind::Reset) {
            EXPECT_EQ(r.enumeration, 2u);
        }
    }
}

TEST_F(Download, DfuSeCameraTakesTheElementIntoItsMemory) {
    sim::DfuseLayoutDef layout;
    // One region at 0x08000000 of four 16 KiB sectors, so the 20000-byte element spans two
    // sectors.
    layout.blocks = {{0x08000000, {{4, 16 * 1024, 'g'}}}};
    sim::CameraConfig config = runtime_camera();
    // The DFU-mode personality becomes a DfuSe one that advertises this layout text, and the
    // memory model below is built from the same layout.
    config.dfu = sim::dfuse_personality(M, sim::kSimDfuProductId, {layout.text()});
    auto [camera, device, path] = attach_and_init(config);
    camera.with_state([&](sim::CameraState& s) { s.dfu.dfuse = sim::DfuseMemory(layout); });

    const std::vector<uint8_t> data = firmware_image(0x0610, 20000);
    load_into_context(
        handle_, with_suffix(dfuse_file(0x08000000, data), M, sim::kSimRuntimeProductId, 0x0100, 0x011A));
    ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);

    // The context switches to DfuSe handling once it has prepared a DfuSe device.
    EXPECT_TRUE(handle_.context->dfuse_mode);
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
    EXPECT_EQ(runtime_release(camera), 0x0610);
    const auto stored = camera.with_state([&](sim::CameraState& s) {
        // Reads the memory model at the element's address for the element's length; no value is
        // returned if the range lies outside the layout.
        return s.dfu.dfuse->peek(0x08000000, static_cast<uint32_t>(data.size()));
    });
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(*stored, data);
}

TEST_F(Download, ImageInMemoryAndTheLoadersResult) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    const std::vector<uint8_t> image = firmware_image(0x0701, 4096);
    const std::vector<uint8_t> file = with_suffix(image, M, sim::kSimRuntimeProductId);
    // A single call both loads the file from memory and downloads it.
    ASSERT_EQ(DFU_Internal_Download_Buffer(&handle_, file.data(), static_cast<uint32_t>(file.size()), false),
              DFU_OK);
    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(runtime_release(camera), 0x0701);

    // A broken suffix is the loader's failure, and nothing is sent.
    std::vector<uint8_t> broken = file;
    // Flipping bits in the last byte damages the suffix's CRC field, so the loader rejects the
    // file before any request is sent.
    broken.back() ^= 0x55;
    // Clearing the log makes the DETACH count cover only this call.
    device.clear_log();
    EXPECT_EQ(
        DFU_Internal_Download_Buffer(&handle_, broken.data(), static_cast<uint32_t>(broken.size()), false),
        DFU_ERR_FILE_UNUSABLE);
    EXPECT_EQ(count_requests(device, kOut, kDetach), 0u);
}

TEST_F(Download, DeviceAlreadyInDfuModeIsNotSentBackByTheVendorDetach) {
    // Extension code 0x81 announces the vendor detach; the camera is already
    // in DFU mode, so no DETACH may reach it before the download.
    sim::CameraConfig config = dfu_camera();
    config.extension_codes = {0x81};
    config.dfu.functional.bmAttributes |= sim::DfuFunctional::kManifestationTolerant;
    auto [camera, device, path] = attach_and_init(config);
    // With reset_after_operation set to 0, no reset follows the download, so the camera stays in
    // DFU mode with its interface still open.
    handle_.reset_after_operation = 0;
    const std::vector<uint8_t> image = firmware_image(0x0801, 1200);
    load_into_context(handle_, with_suffix(image, M, sim::kSimDfuProductId));
    ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);
    EXPECT_EQ(count_requests(device, kOut, kDetach), 0u);
    EXPECT_EQ(camera.mode(), sim::Mode::Dfu);
    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(image.size())), image);
    // Without the reset field the device stays open for the caller.
    ASSERT_NE(dfu_first_interface(handle_.context), nullptr);
    EXPECT_TRUE(dfu_first_interface(handle_.context)->dev_handle);
}

// While the debug flag exists, every line of the preparation carries its name.
TEST_F(Download, DebugPrefixNamesThePreparation) {
    // The flag file's name includes the process id, so parallel test processes do not share one
    // flag.
    const std::filesystem::path flag =
        std::filesystem::temp_directory_path() / ("zelm_dfu_dbg_prepare_" + std::to_string(::getpid()));
    std::FILE* f = std::fopen(flag.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    dfu_set_debug_flag_path(flag.c_str());
    attach_and_init(dfu_camera());
    const bool prepared = DFU_Internal_Prepare(&handle_, false);
    // The flag is removed before the assertion, so a failed Prepare does not leave the file
    // behind.
    std::filesystem::remove(flag);
    ASSERT_TRUE(prepared);

    const char* const texts[] = {
        "Opening DFU capable USB device...", "DFU attributes:",     "Claiming USB DFU Interface...",
        "Determining device status:",        "dfuIDLE, continuing", "DFU mode device DFU version"};
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        size_t found = 0;
        for (const std::string& l : captured_log().lines()) {
            if (l.find(std::string(" [util] ") + text) == std::string::npos) continue;
            // The matching line must start with the bracketed preparation name (rfind at position
            // 0 tests for a prefix). The next line checks that each text appeared at least once.
            EXPECT_EQ(l.rfind("[DFU_Internal_Prepare:", 0), 0u) << l;
            ++found;
        }
        EXPECT_GT(found, 0u);
    }
}

// The wait after the run-time detach is the handle's detach wait in
// seconds, 3 when negative: one sleep of the process clock. A wait longer
// than the busy budget does not use up the DFU-mode status polls' time,
// also when the camera came back in run-time mode after the reset that
// ended an earlier host's manifestation.
TEST_F(Download, DetachWaitIsOneSleepOfItsSecondsThreeWhenNegative) {
    struct Case {
        int32_t setting;
        uint32_t ms;
        bool waiting_for_reset;  // left in DFU mode after a manifestation
    } cases[] = {{-1, 3000, false}, {2, 2000, false}, {301, 301'000, false}, {301, 301'000, true}};
    for (const Case& c : cases) {
        const auto [setting, ms, waiting] = c;
        SCOPED_TRACE(testing::Message() << setting << (waiting ? ", waiting for its reset" : ""));
        std::vector<uint32_t> sleeps;
        std::mutex sleeps_mutex;
        // This clock replaces the fixture's clock for one case and records the length of every
        // sleep, guarded by a mutex because the callback may run on another thread than the
        // checks.
        zelm::sys::ScopedClock recording(std::make_shared<zelm::sys::ManualClock>([&](uint32_t slept) {
            std::lock_guard lock(sleeps_mutex);
            sleeps.push_back(slept);
        }));
        sim::CameraConfig config = waiting ? dfu_camera() : runtime_camera();
        config.start_waiting_for_reset = waiting;
        auto [camera, device, path] = attach_and_init(config);
        handle_.detach_wait = setting;
        load_into_context(handle_, with_suffix(firmware_image(0x0421, 900), M, sim::kSimRuntimeProductId));
        ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);
        std::lock_guard lock(sleeps_mutex);
        // Exactly one sleep has the full wait, and no sleep is longer. So the wait is a single
        // sleep, and no status poll sleeps past it.
        EXPECT_EQ(std::count(sleeps.begin(), sleeps.end(), ms), 1);
        for (uint32_t slept : sleeps) EXPECT_LE(slept, ms);
        DFU_Finalize(&handle_);
    }
}

// Port numbers repeat on other hubs: camera A (run-time) at 1-4.2 and
// camera B, already in DFU mode with the ids A takes in DFU mode, at 1-5.2.
// After its detach A is looked for at its own port path only.
class TwoHubs : public PrepareSim {
protected:
    void SetUp() override {
        PrepareSim::SetUp();
        // Both cameras sit at port 2 of a hub, but on different hub ports (4 and 5), so only the
        // full port path tells them apart.
        a_ = &bus_.attach(std::make_shared<sim::Camera>(runtime_camera()), {1, {4, 2}});
        b_ = &bus_.attach(std::make_shared<sim::Camera>(dfu_camera()), {1, {5, 2}});
        // B's flash is erased so that expect_b_untouched can check that it stayed 0xFF.
        b_->model_as<sim::Camera>().with_state([](sim::CameraState& s) { s.flash.erase(0, s.flash.size()); });
        // Opened by A's ids, as the tool does: no path filter.
        ASSERT_EQ(DFU_Initialize(&handle_, M, sim::kSimRuntimeProductId, 0, nullptr), 0);
        // The logs are cleared so the requests made by DFU_Initialize are not counted against B.
        a_->clear_log();
        b_->clear_log();
    }
    // B must get no DNLOAD, DETACH or GETSTATUS, must stay in DFU mode, and must keep erased
    // flash.
    void expect_b_untouched() {
        EXPECT_EQ(count_requests(*b_, kOut, kDnload), 0u);
        EXPECT_EQ(count_requests(*b_, kOut, kDetach), 0u);
        EXPECT_EQ(count_requests(*b_, kIn, kGetStatus), 0u);
        EXPECT_EQ(b_->model_as<sim::Camera>().mode(), sim::Mode::Dfu);
        EXPECT_EQ(flash_bytes(b_->model_as<sim::Camera>(), 0, 64), std::vector<uint8_t>(64, 0xFF));
    }
    sim::UsbDevice* a_ = nullptr;
    sim::UsbDevice* b_ = nullptr;
};

TEST_F(TwoHubs, DetachedCameraIsWrittenAtItsOwnPortPath) {
    const std::vector<uint8_t> image = firmware_image(0x0431, 3000);
    load_into_context(handle_, with_suffix(image, M, sim::kSimRuntimeProductId));
    ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);
    sim::Camera& a = a_->model_as<sim::Camera>();
    EXPECT_EQ(flash_bytes(a, 0, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(a.mode(), sim::Mode::Runtime);
    EXPECT_EQ(runtime_release(a), 0x0431);
    expect_b_untouched();
}

TEST_F(TwoHubs, DetachedCameraThatDoesNotComeBackIsLostNotReplaced) {
    // A acknowledges DETACH and then vanishes for good. B shows the ids A would show in DFU mode,
    // yet the preparation must fail with DFU_ERR_PREPARE instead of taking B.
    sim::Reply leave = sim::Reply::ack();
    leave.then = sim::Then::Vanish;
    a_->inject(sim::FaultRule::at(sim::Match::request(kOut, kDetach), sim::fault::reply(leave)));
    load_into_context(handle_, with_suffix(firmware_image(0x0432, 3000), M, sim::kSimRuntimeProductId));
    EXPECT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_ERR_PREPARE);
    EXPECT_TRUE(logged("Lost device after RESET?"));
    expect_b_untouched();
}

using Failure = PrepareSim;

// Runs f and checks that it returned within a bounded real time.
template <class F>
int bounded(F f) {
    // This measures real time with steady_clock, while the fixture's virtual clock absorbs the
    // library's sleeps. Exceeding 20 seconds means real waiting happened.
    const auto start = std::chrono::steady_clock::now();
    const int r = f();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    return r;
}

TEST_F(Failure, CameraThatNeverComesBackEndsInFour) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    sim::Reply leave = sim::Reply::ack();
    leave.then = sim::Then::Vanish;
    device.inject(sim::FaultRule::at(sim::Match::request(kOut, kDetach), sim::fault::reply(leave)));
    load_into_context(handle_, with_suffix(firmware_image(0x0901, 900), M, sim::kSimRuntimeProductId));

    EXPECT_EQ(bounded([&] { return DFU_Internal_Perform_Download(&handle_); }), DFU_ERR_PREPARE);
    EXPECT_TRUE(logged("Lost device after RESET?"));
    // The search for the lost camera must spend at least 5000 ms (10 × 500) and less than 60 s of
    // virtual time.
    EXPECT_GE(clock_->slept_ms(), 10u * 500u);
    EXPECT_LT(clock_->slept_ms(), 60'000u);
}

TEST_F(Failure, CameraStuckInDfuErrorEndsInFour) {
    auto [camera, device, path] = attach_and_init(dfu_camera());
    // The camera is left in an error state, and CLRSTATUS is made to stall, so the state can never
    // reach dfuIDLE.
    camera.with_state([](sim::CameraState& s) { s.dfu.fail(sim::DfuStatus::errWRITE); });
    device.inject(sim::FaultRule::at(sim::Match::request(kOut, kClrStatus), sim::fault::stall(), 1, 0));
    load_into_context(handle_, with_suffix(firmware_image(0x0902, 900), M, sim::kSimDfuProductId));

    EXPECT_EQ(bounded([&] { return DFU_Internal_Perform_Download(&handle_); }), DFU_ERR_PREPARE);
    EXPECT_TRUE(logged("Device does not reach dfuIDLE"));
    // The status loop gives up after exactly 10 GETSTATUS requests and never starts the download.
    EXPECT_EQ(count_requests(device, kIn, kGetStatus), 10u);
    EXPECT_EQ(count_requests(device, kOut, kDnload), 0u);
}

// A device asking for the longest poll timeout (0xFFFFFF ms) in its status
// answers is not waited for past the busy budget: the preparation fails.
TEST_F(Failure, PollTimeoutsPastTheBusyBudgetEndInFour) {
    struct Case {
        const char* name;
        sim::CameraConfig config;
    };
    const Case cases[] = {{"run-time status", runtime_camera()}, {"DFU-mode status rounds", dfu_camera()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        captured_log().clear();
        auto [camera, device, path] = attach_and_init(c.config);
        camera.with_state([](sim::CameraState& s) { s.dfu.poll_timeout_ms = 0xFFFFFF; });
        load_into_context(handle_, with_suffix(firmware_image(0x0905, 900), M, sim::kSimRuntimeProductId));
        // This reads a baseline so that only this case's virtual sleep is compared with
        // kDfuBusyBudgetMs. The handle must record a libusb timeout as its last error.
        const uint64_t slept = clock_->slept_ms();
        EXPECT_EQ(bounded([&] { return DFU_Internal_Perform_Download(&handle_); }), DFU_ERR_PREPARE);
        EXPECT_LE(clock_->slept_ms() - slept, kDfuBusyBudgetMs);
        EXPECT_TRUE(logged("Device busy for too long"));
        EXPECT_EQ(static_cast<int>(handle_.last_error), LIBUSB_ERROR_TIMEOUT);
        EXPECT_EQ(count_requests(device, kOut, kDnload), 0u);
        DFU_Finalize(&handle_);
    }
}

TEST_F(Failure, CameraUnpluggedDuringTheStatusLoopEndsInFour) {
    auto [camera, device, path] = attach_and_init(dfu_camera());
    // An unfinished download: the loop aborts it and asks again, and the
    // camera is gone at that second question.
    camera.with_state([](sim::CameraState& s) { s.dfu.state = sim::DfuState::dfuDNLOAD_IDLE; });
    device.inject(sim::FaultRule::at(sim::Match::request(kIn, kGetStatus), sim::fault::vanish(), 2));
    load_into_context(handle_, with_suffix(firmware_image(0x0903, 900), M, sim::kSimDfuProductId));

    EXPECT_EQ(bounded([&] { return DFU_Internal_Perform_Download(&handle_); }), DFU_ERR_PREPARE);
    EXPECT_TRUE(logged("aborting previous incomplete transfer"));
    EXPECT_TRUE(logged("error get_status: LIBUSB_ERROR_NO_DEVICE"));
    EXPECT_EQ(static_cast<int>(handle_.last_error), LIBUSB_ERROR_NO_DEVICE);
}

TEST_F(Failure, ErrorStatusDuringTheDownloadEndsInSeventyFour) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    // The camera reports errPROG at block 2, after the preparation has succeeded, so the failure
    // surfaces as DFU_ERR_USB rather than DFU_ERR_PREPARE.
    camera.with_state([](sim::CameraState& s) { s.dfu.download.fail_at_block[2] = sim::DfuStatus::errPROG; });
    load_into_context(handle_, with_suffix(firmware_image(0x0904, 5000), M, sim::kSimRuntimeProductId));
    EXPECT_EQ(bounded([&] { return DFU_Internal_Perform_Download(&handle_); }), DFU_ERR_USB);
}

using UploadBuffer = PrepareSim;

TEST_F(UploadBuffer, FlashComesBackInANewBufferAndTheTemporaryFileIsGone) {
    const std::filesystem::path tmp =
        std::filesystem::temp_directory_path() / ("prepare_upload_" + std::to_string(::getpid()));
    std::filesystem::create_directories(tmp);
    // The temp directory is held in an optional so it can be reset before the folder is removed at
    // the end.
    std::optional<zelm::test::ScopedTempDir> temp_dir(std::in_place, tmp);

    auto [camera, device, path] = attach_and_init(dfu_camera());
    const std::vector<uint8_t> content = pattern(3000, 11);
    camera.with_state([&](sim::CameraState& s) {
        s.flash.write(0, content);
        s.dfu.upload.size = 3000;
    });
    uint8_t* out = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(DFU_Internal_Upload_Buffer(&handle_, &out, &size, 1), DFU_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), content);
    std::free(out);
    // The folder is empty, so the temporary file holding the flash read has been deleted. The
    // reset argument 1 brought the camera back to run-time mode.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);  // reset asked for
    EXPECT_NE(handle_.context->file.name.find(".y89Zi3"), std::string::npos);

    temp_dir.reset();
    std::filesystem::remove_all(tmp);
}

// The flash read goes to a file that no one else can reach: another account
// that replaces every file of a temp folder it may write while the upload
// runs puts none of its bytes into the buffer.
TEST_F(UploadBuffer, FilesReplacedInTheTempFolderAreNotWhatIsRead) {
    const zelm::test::TempFolder tmp("prepare_upload_planted");
    ASSERT_FALSE(tmp.path().empty());
    ::chmod(tmp.path().c_str(), 0777);
    const zelm::test::ScopedTempDir temp_dir(tmp.path());
    // Both with and without the reset after the upload.
    for (uint32_t reset : {0u, 1u}) {
        SCOPED_TRACE(reset);
        auto [camera, device, path] = attach_and_init(dfu_camera());
        const std::vector<uint8_t> content = pattern(3000, 7);
        camera.with_state([&](sim::CameraState& s) {
            s.flash.write(0, content);
            s.dfu.upload.size = 3000;
        });
        const std::string planted(3000, 'P');
        size_t replaced = 0;
        // At the first UPLOAD request, every file in the folder is replaced with 3000 'P' bytes,
        // and the request is then passed on to the camera.
        device.inject(sim::FaultRule::at(
            sim::Match::request(kIn, kUpload),
            [&](const sim::ControlRequest&, const sim::PassOn& pass_on) {
                replaced += zelm::test::ReplaceEveryFile(tmp.path(), planted);
                return pass_on();
            },
            1, 0));
        uint8_t* out = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(DFU_Internal_Upload_Buffer(&handle_, &out, &size, reset), DFU_OK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), content);
        std::free(out);
        // A count of 0 means the folder held no file at the first UPLOAD, so the flash read is not
        // going through a file placed there.
        EXPECT_EQ(replaced, 0u) << "the upload made a file in the temp folder";
        EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
        DFU_Finalize(&handle_);
    }
}

TEST_F(UploadBuffer, DfuSeUploadReportsItsByteCount) {
    sim::DfuseLayoutDef layout;
    layout.blocks = {{0x08000000, {{4, 16 * 1024, 'g'}}}};
    sim::CameraConfig config = dfu_camera();
    config.dfu = sim::dfuse_personality(M, sim::kSimDfuProductId, {layout.text()});
    auto [camera, device, path] = attach_and_init(config);
    // The memory holds 32 KiB, twice what is read, so the result shows that the upload stops at
    // 16384 bytes.
    const std::vector<uint8_t> content = pattern(32 * 1024, 5);
    camera.with_state([&](sim::CameraState& s) {
        s.dfu.dfuse = sim::DfuseMemory(layout);
        s.dfu.dfuse->poke(0x08000000, content);
    });
    uint8_t* out = nullptr;
    uint32_t size = 0;
    ASSERT_EQ(DFU_Internal_Upload_Buffer(&handle_, &out, &size, 0), DFU_OK);
    ASSERT_EQ(size, 16384u);  // a DfuSe upload without options reads 16 KiB
    EXPECT_EQ(std::vector<uint8_t>(out, out + size),
              std::vector<uint8_t>(content.begin(), content.begin() + 16384));
    std::free(out);
}

TEST_F(UploadBuffer, UnpluggedCameraGivesSeventyFourAndNoBuffer) {
    auto [camera, device, path] = attach_and_init(dfu_camera());
    // Request 2 is UPLOAD; the camera vanishes at it.
    device.inject(sim::FaultRule::at(sim::Match::request(kIn, 2), sim::fault::vanish()));
    uint8_t* out = nullptr;
    // size starts at 77 so the test can show that a failed upload leaves it untouched and gives no
    // buffer.
    uint32_t size = 77;
    EXPECT_EQ(DFU_Internal_Upload_Buffer(&handle_, &out, &size, 1), DFU_ERR_USB);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(size, 77u);
}

}  // namespace
