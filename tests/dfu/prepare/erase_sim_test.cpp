// Erasing through the erase image of each chip family the device's ids name.
#include "prepare/camera_library.h"
#include "prepare/download_operations.h"
#include "prepare/erase_image.h"
#include "prepare_fixture.h"
#include "vendor/maker_ids.h"

namespace {

// Runs DFU_Internal_Erase end to end against a simulated camera whose flash is first filled with
// kFill. After the erase, bytes the camera cleared read 0xFF and untouched bytes still read kFill.
// The family comes from the ids and bcdDevice set on the runtime personality. Each case attaches a
// fresh camera and finalizes the handle before the next. Besides the erased span, the tests check
// the log line, the mode the camera ends in, and, for refused calls, that no requests 0 or 1 of
// type 0x21 were sent.
constexpr uint16_t M = kMakerVendorId;
constexpr uint8_t kFill = 0x5A;

// True for an empty vector too.
bool all_equal(const std::vector<uint8_t>& b, uint8_t v) {
    return std::all_of(b.begin(), b.end(), [v](uint8_t x) { return x == v; });
}

using Erase = PrepareSim;

TEST_F(Erase, EachFamilyLeavesTheRequestedSizeErased) {
    struct Case {
        const char* family;
        uint16_t pid, bcd;
        uint32_t erased;  // bytes from 0 the camera erased
    };
    constexpr uint32_t kSize = 2 * 0x20000;  // 2 Mbit
    // Per the cases below, product 0x0B1E with bcd 0x2301 is family '9', whose fixed image clears
    // the whole default flash rather than kSize.
    const Case cases[] = {
        {"A", 0x0B1D, 0x0100, kSize},
        {">", 0x0B1E, 0x1000, kSize},
        {"9 (the whole flash)", 0x0B1E, 0x2301, sim::Flash::kDefaultSize},
        {"<", 0x0B20, 0x0100, kSize},
        {"D by release", 0x0B22, 0x3400, kSize},
        {"< by release", 0x0B25, 0x3200, kSize},
        {"G", 0x0B2A, 0x0100, kSize},
        {"K", 0x0B32, 0x0100, kSize},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.family);
        sim::CameraConfig config = sim::CameraConfig::runtime_camera();
        config.runtime = sim::runtime_personality(M, c.pid);
        config.runtime.bcdDevice = c.bcd;
        auto [camera, device, path] = attach_and_init(config);
        camera.with_state(
            [](sim::CameraState& s) { s.flash.write(0, std::vector<uint8_t>(s.flash.size(), kFill)); });

        // Two megabits, matching the "Erase 2 Mbit flash!!" log line checked next.
        ASSERT_EQ(DFU_Internal_Erase(&handle_, 2), DFU_OK);
        EXPECT_TRUE(logged("Erase 2 Mbit flash!!"));
        // A successful erase leaves the camera back in runtime mode.
        EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
        const auto flash = camera.with_state([](sim::CameraState& s) {
            return std::vector<uint8_t>(s.flash.bytes().begin(), s.flash.bytes().end());
        });
        EXPECT_TRUE(all_equal(std::vector<uint8_t>(flash.begin(), flash.begin() + c.erased), 0xFF));
        // When the erase is smaller than the flash, the next byte still holding kFill shows the
        // erase stopped exactly at the size.
        if (c.erased < flash.size()) {
            EXPECT_EQ(flash[c.erased], kFill);
        }
        // The image is gone from the context afterwards.
        EXPECT_TRUE(handle_.context->file.image.empty());
        DFU_Finalize(&handle_);
    }
}

// The camera reads the 4 KiB header and erases the pages it names, so an
// erase of its whole flash fits; pages beyond the flash are refused before
// anything is erased, and nothing is stored past the flash.
TEST_F(Erase, TheWholeFlashOfTheDefaultCameraAndNoPageBeyondIt) {
    struct Case {
        int megabits;
        int result;
        bool erased;
    };
    constexpr uint32_t kFlashMegabits = sim::Flash::kDefaultSize / 0x20000;
    // One megabit past the flash fails with DFU_ERR_USB, leaves every byte as kFill, and leaves
    // the camera in Dfu mode.
    const Case cases[] = {
        {kFlashMegabits, DFU_OK, true},
        {kFlashMegabits + 1, DFU_ERR_USB, false},
        {2 * kFlashMegabits, DFU_ERR_USB, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.megabits);
        sim::CameraConfig config = sim::CameraConfig::runtime_camera();
        config.runtime = sim::runtime_personality(M, 0x0B22);
        config.runtime.bcdDevice = 0x3400;  // family 'D'
        auto [camera, device, path] = attach_and_init(config);
        camera.with_state(
            [](sim::CameraState& s) { s.flash.write(0, std::vector<uint8_t>(s.flash.size(), kFill)); });

        EXPECT_EQ(DFU_Internal_Erase(&handle_, c.megabits), c.result);
        const auto flash = camera.with_state([](sim::CameraState& s) {
            return std::vector<uint8_t>(s.flash.bytes().begin(), s.flash.bytes().end());
        });
        ASSERT_EQ(flash.size(), sim::Flash::kDefaultSize);
        EXPECT_TRUE(all_equal(flash, c.erased ? 0xFF : kFill));
        EXPECT_EQ(camera.mode(), c.erased ? sim::Mode::Runtime : sim::Mode::Dfu);
        DFU_Finalize(&handle_);
    }
}

TEST_F(Erase, UnknownFamilyAndBadSizesTouchNothing) {
    sim::CameraConfig config = sim::CameraConfig::runtime_camera();
    config.runtime = sim::runtime_personality(M, 0x0B27);
    auto [camera, device, path] = attach_and_init(config);

    // Product 0x0B27 is an unknown maker family, so the call is refused. Sizes outside
    // 1..kEraseMaxMegabits are rejected as arguments, whatever the family.
    EXPECT_EQ(DFU_Internal_Erase(&handle_, 4), DFU_ERR_PARAMETER_BLOCK);
    for (int megabits : {0, -4, kEraseMaxMegabits + 1, 0x7FFFFFFF})
        EXPECT_EQ(DFU_Internal_Erase(&handle_, megabits), DFU_ERR_ARGUMENT) << megabits;
    // Neither request is logged, so every refusal happened before anything was sent to the camera.
    EXPECT_EQ(device.log().count(sim::Match::request(0x21, 0)), 0u);
    EXPECT_EQ(device.log().count(sim::Match::request(0x21, 1)), 0u);
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
}

TEST_F(Erase, OtherCameraTheCameraLibraryCannotOpenGivesFive) {
    // No camera control interface: the camera library finds no camera.
    sim::CameraConfig config = sim::CameraConfig::runtime_camera();
    config.runtime = sim::runtime_personality(0x1234, 0x5678);
    // Only the first configuration's interfaces lose their camera control role.
    auto& interfaces = config.runtime.configs.front().interfaces;
    std::erase_if(interfaces, [](const sim::InterfaceDef& i) { return i.role == sim::Role::CameraControl; });
    auto [camera, device, path] = attach_and_init(config);
    // The path is set after attach and before the erase, since a foreign vendor id makes the
    // family lookup ask the camera through the library.
    dfu_set_camera_library_path(camera_dll_path());
    // The library finds no camera, so no family is known; the erase fails without sending request
    // 0.
    EXPECT_EQ(DFU_Internal_Erase(&handle_, 4), DFU_ERR_PARAMETER_BLOCK);
    EXPECT_EQ(device.log().count(sim::Match::request(0x21, 0)), 0u);
}

}  // namespace
