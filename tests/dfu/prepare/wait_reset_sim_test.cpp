// A camera that an earlier host left after its manifestation (the program
// was killed) waits in dfuMANIFEST-WAIT-RESET, or is still manifesting, and
// takes no download or upload request. The preparation polls it to the end
// of its manifestation, resets it, finds it again at its port and prepares
// it from the start; a camera that keeps waiting ends the preparation.
#include <chrono>
#include <cstdlib>
#include <string>

#include "prepare/download_operations.h"
#include "prepare/wait_reset.h"
#include "prepare_fixture.h"
#include "vendor/maker_ids.h"

namespace {

constexpr uint16_t M = kMakerVendorId;
constexpr uint8_t kOut = 0x21, kIn = 0xA1;
constexpr uint8_t kDnload = 1, kUpload = 2, kGetStatus = 3;

// A camera in DFU mode where a killed host left it.
struct LeftBehind {
    const char* name;
    sim::DfuState state;
    uint32_t manifest_polls;  // answers that stay in dfuMANIFEST
    uint32_t poll_timeout_ms;
};

const LeftBehind kLeftBehind[] = {
    {"waiting for its reset", sim::DfuState::dfuMANIFEST_WAIT_RESET, 0, 0},
    {"still manifesting", sim::DfuState::dfuMANIFEST, 3, 40},
};

sim::CameraConfig left_behind_camera(const LeftBehind& c) {
    sim::CameraConfig config = sim::CameraConfig::dfu_camera();
    config.start_waiting_for_reset = c.state == sim::DfuState::dfuMANIFEST_WAIT_RESET;
    return config;
}

void leave_in_manifestation(sim::Camera& camera, const LeftBehind& c) {
    if (c.state != sim::DfuState::dfuMANIFEST) return;
    camera.with_state([&](sim::CameraState& s) {
        s.dfu.state = sim::DfuState::dfuMANIFEST;
        s.dfu.manifest_left = c.manifest_polls;
        s.dfu.poll_timeout_ms = c.poll_timeout_ms;
    });
}

// The enumeration in which the camera was reset first, and the
// enumerations of the requests of this type and number.
struct Seen {
    uint32_t first_reset = 0;
    std::vector<uint32_t> requests;
};
Seen seen(const sim::UsbDevice& device, uint8_t type, uint8_t request) {
    Seen s;
    const sim::RequestLog log = device.log();
    for (const auto& r : log.records()) {
        if (r.kind == sim::EventKind::Reset && s.first_reset == 0) s.first_reset = r.enumeration;
        if (r.kind == sim::EventKind::Control && r.setup.bmRequestType == type && r.setup.bRequest == request)
            s.requests.push_back(r.enumeration);
    }
    return s;
}

using WaitReset = PrepareSim;

TEST_F(WaitReset, DownloadResetsTheCameraFindsItAgainAndFlashesIt) {
    for (const LeftBehind& c : kLeftBehind) {
        SCOPED_TRACE(c.name);
        captured_log().clear();
        auto [camera, device, path] = attach_and_init(left_behind_camera(c));
        leave_in_manifestation(camera, c);
        const uint64_t slept = clock_->slept_ms();
        const std::vector<uint8_t> image = firmware_image(0x0520, 3000);
        load_into_context(handle_, with_suffix(image, M, sim::kSimRuntimeProductId));

        ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);

        EXPECT_TRUE(logged("dfuMANIFEST-WAIT-RESET, resetting USB"));
        EXPECT_EQ(camera.with_state([&](sim::CameraState& s) {
            return s.flash.read(0, static_cast<uint32_t>(image.size()));
        }),
                  image);
        EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
        EXPECT_EQ(camera.with_state([](sim::CameraState& s) { return s.config.runtime.bcdDevice; }), 0x0520);
        // Reset where it waited; back in run-time mode it was detached into
        // DFU mode again: every block went to a later enumeration.
        const Seen dnloads = seen(device, kOut, kDnload);
        EXPECT_EQ(dnloads.first_reset, 1u);
        ASSERT_FALSE(dnloads.requests.empty());
        for (uint32_t e : dnloads.requests) EXPECT_EQ(e, 3u);
        // A manifestation still running was asked again after each poll timeout.
        EXPECT_GE(clock_->slept_ms() - slept, uint64_t(c.manifest_polls) * c.poll_timeout_ms);
        DFU_Finalize(&handle_);
    }
}

TEST_F(WaitReset, UploadResetsTheCameraFindsItAgainAndReadsIt) {
    for (const LeftBehind& c : kLeftBehind) {
        SCOPED_TRACE(c.name);
        auto [camera, device, path] = attach_and_init(left_behind_camera(c));
        leave_in_manifestation(camera, c);
        const std::vector<uint8_t> content = pattern(2500, 13);
        camera.with_state([&](sim::CameraState& s) {
            s.flash.write(0, content);
            s.dfu.upload.size = 2500;
        });
        uint8_t* out = nullptr;
        uint32_t size = 0;
        ASSERT_EQ(DFU_Internal_Upload_Buffer(&handle_, &out, &size, 1), DFU_OK);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(out, out + size), content);
        std::free(out);
        const Seen uploads = seen(device, kIn, kUpload);
        EXPECT_EQ(uploads.first_reset, 1u);
        ASSERT_FALSE(uploads.requests.empty());
        for (uint32_t e : uploads.requests) EXPECT_EQ(e, 3u);
        DFU_Finalize(&handle_);
    }
}

// A camera still busy with a block or its manifestation (three polls of
// 40 ms), reporting the busy state or the sync state it passes through: the
// status loop asks again after each poll timeout instead of going on with a
// camera that takes no request yet.
TEST_F(WaitReset, BusyCameraIsPolledAgainAndFlashed) {
    struct Busy {
        const char* name;
        sim::DfuState state;     // where the camera is
        sim::DfuState reported;  // what its busy answers say
    };
    const Busy cases[] = {
        {"dfuDNBUSY", sim::DfuState::dfuDNBUSY, sim::DfuState::dfuDNBUSY},
        {"dfuDNLOAD-SYNC", sim::DfuState::dfuDNBUSY, sim::DfuState::dfuDNLOAD_SYNC},
        {"dfuMANIFEST-SYNC", sim::DfuState::dfuMANIFEST, sim::DfuState::dfuMANIFEST_SYNC},
    };
    constexpr uint32_t kPolls = 3, kPollMs = 40;
    for (const Busy& c : cases) {
        SCOPED_TRACE(c.name);
        captured_log().clear();
        auto [camera, device, path] = attach_and_init(sim::CameraConfig::dfu_camera());
        camera.with_state([&](sim::CameraState& s) {
            s.dfu.state = c.state;
            s.dfu.busy_left = s.dfu.manifest_left = kPolls;
            s.dfu.poll_timeout_ms = kPollMs;
        });
        device.inject(sim::FaultRule::on(
            [](const sim::ControlRequest& r) {
                return r.setup.bmRequestType == kIn && r.setup.bRequest == kGetStatus;
            },
            sim::fault::rewrite([&](sim::Reply& r) {
                if (r.data.size() == 6) r.data[4] = static_cast<uint8_t>(c.reported);
            }),
            1, kPolls));
        const uint64_t slept = clock_->slept_ms();
        const std::vector<uint8_t> image = firmware_image(0x0522, 3000);
        load_into_context(handle_, with_suffix(image, M, sim::kSimRuntimeProductId));

        ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);

        EXPECT_TRUE(logged("device busy, polling again"));
        EXPECT_GE(clock_->slept_ms() - slept, uint64_t(kPolls) * kPollMs);
        EXPECT_EQ(camera.with_state([&](sim::CameraState& s) {
            return s.flash.read(0, static_cast<uint32_t>(image.size()));
        }),
                  image);
        DFU_Finalize(&handle_);
    }
}

// Every status answer says dfuMANIFEST-WAIT-RESET, also after each reset:
// the preparation gives up after its resets, and nothing is sent.
TEST_F(WaitReset, CameraThatKeepsWaitingEndsInFour) {
    auto [camera, device, path] = attach_and_init(left_behind_camera(kLeftBehind[0]));
    device.inject(sim::FaultRule::on(
        [](const sim::ControlRequest& r) {
            return r.setup.bmRequestType == kIn && r.setup.bRequest == kGetStatus;
        },
        sim::fault::rewrite([](sim::Reply& r) {
            if (r.data.size() == 6) r.data[4] = static_cast<uint8_t>(sim::DfuState::dfuMANIFEST_WAIT_RESET);
        }),
        1, 0));
    load_into_context(handle_, with_suffix(firmware_image(0x0521, 900), M, sim::kSimRuntimeProductId));

    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_ERR_PREPARE);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_TRUE(logged("Device still waits for a reset after 2 resets"));
    size_t resets = 0;
    const sim::RequestLog log = device.log();
    for (const auto& r : log.records()) resets += r.kind == sim::EventKind::Reset;
    EXPECT_EQ(resets, static_cast<size_t>(kWaitResetTries));
    EXPECT_EQ(count_requests(device, kOut, kDnload), 0u);

    uint8_t* out = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(DFU_Internal_Upload_Buffer(&handle_, &out, &size, 1), DFU_ERR_PREPARE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(count_requests(device, kIn, kUpload), 0u);
}

}  // namespace
