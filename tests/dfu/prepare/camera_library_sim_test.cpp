// The library's own loader of the camera access library, the flash-code
// read that decides the id matching, and the chip family of other cameras,
// with our QuorvaneCamera.dll against simulated cameras.
#include <algorithm>
#include <map>
#include <string>

#include "prepare/camera_library.h"
#include "prepare/download_operations.h"
#include "prepare_fixture.h"
#include "vendor/maker_ids.h"

namespace {

// Drives the camera access library loader, and the code that uses it, against simulated cameras.
// The library path is set in SetUp, before any test loads the library. LoadCameraLibrary fills a
// function table that these tests reach only through dfu_camera_call, dfu_camera_has and
// dfu_camera_invoke. DFU_Finalize or UnloadCameraLibrary empties that table, and later invocations
// return kCamErrNotOpen. Other cases write chosen bytes into the simulated flash, chip id and
// registers, then compare the id-check decision of DFU_Internal_ReadFlashCode and the span
// DFU_Internal_Erase clears.
constexpr uint16_t M = kMakerVendorId;

// Reads the table through dfu_camera_call, like every table read in these tests; false once either
// unload path has run.
bool library_loaded() {
    return dfu_camera_call([](const DfuCameraFunctionTable& t) { return static_cast<bool>(t.module); });
}

class CameraLibrary : public PrepareSim {
protected:
    void SetUp() override {
        PrepareSim::SetUp();
        // PrepareSim::SetUp runs first so the fixture's camera DLL path exists; the path must be
        // set before any operation below loads the library.
        dfu_set_camera_library_path(camera_dll_path());
    }
};

TEST_F(CameraLibrary, LoadsThroughTheKeptPathAndFinalizeUnloadsIt) {
    attach_and_init(sim::CameraConfig::runtime_camera());
    ASSERT_TRUE(LoadCameraLibrary(M, sim::kSimRuntimeProductId));
    dfu_camera_call([](const DfuCameraFunctionTable& t) {
        EXPECT_TRUE(t.module);
        EXPECT_NE(t.QuorvaneCam_UnInit, nullptr);
        EXPECT_NE(t.GetASICRegister, nullptr);
        EXPECT_NE(t.SetASICRegister, nullptr);
        EXPECT_NE(t.GetSensorRegister, nullptr);
        EXPECT_NE(t.O__O, nullptr);
        EXPECT_NE(t.GetFnXUCtrl, nullptr);
    });

    // Finalize is the unload under test; afterwards the module and the checked entries all read as
    // absent.
    DFU_Finalize(&handle_);
    EXPECT_FALSE(library_loaded());
    EXPECT_FALSE(dfu_camera_has(&DfuCameraFunctionTable::O__O));
    EXPECT_FALSE(dfu_camera_has(&DfuCameraFunctionTable::QuorvaneCam_UnInit));
    // A call after the unload is an error, not a call into a freed library.
    uint8_t value = 0;
    EXPECT_EQ(dfu_camera_invoke(&DfuCameraFunctionTable::GetASICRegister, 0, uint16_t{0x20A4}, &value),
              kCamErrNotOpen);

    // No camera with these ids: no session, no entries but the init.
    EXPECT_FALSE(LoadCameraLibrary(0x1111, 0x2222));
    // A failed load leaves no session, so these entries stay absent; the explicit unload after it
    // must still leave the library unloaded.
    EXPECT_FALSE(dfu_camera_has(&DfuCameraFunctionTable::O__O));
    EXPECT_FALSE(dfu_camera_has(&DfuCameraFunctionTable::QuorvaneCam_UnInit));
    UnloadCameraLibrary();
    EXPECT_FALSE(library_loaded());
}

TEST_F(CameraLibrary, FlashCodeDecidesWhetherIdsAreChecked) {
    struct Case {
        const char* name;
        uint8_t family, flag;  // bytes 10 and 6 of the flash
        uint8_t code_check;    // byte 13 of the code header (at the code offset)
        bool check;
    };
    // Byte 13 value 1 means check and 0 means no check when the header decides. Family 'A' with
    // flag 1 ignores the header: it is 1, yet there is no check. With flag 3 the header's 1 is
    // followed.
    const Case cases[] = {
        {"family A, no check", 'A', 1, 1, false},
        {"family >, check", '>', 2, 0, true},
        {"family A, other flag: the code header says check", 'A', 3, 1, true},
        {"other family: the code header says no check", 'D', 1, 0, false},
    };
    auto [camera, device, path] = attach_and_init(sim::CameraConfig::runtime_camera());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.with_state([&](sim::CameraState& s) {
            // The camera is attached once, so each case erases the whole flash first; bytes from
            // an earlier case cannot leak into the next one.
            s.flash.erase(0, s.flash.size());
            s.flash.write(6, std::vector<uint8_t>{c.flag});
            s.flash.write(10, std::vector<uint8_t>{c.family});
            // The header byte follows s.xu.code_offset, the offset the simulated camera reports,
            // rather than a fixed address.
            s.flash.write(s.xu.code_offset + 13, std::vector<uint8_t>{c.code_check});
        });
        EXPECT_EQ(DFU_Internal_ReadFlashCode(&handle_), c.check);
        EXPECT_FALSE(library_loaded());  // unloaded after every read
    }

    // A camera the library cannot open is checked.
    handle_.product_id = 0x2222;
    EXPECT_TRUE(DFU_Internal_ReadFlashCode(&handle_));
}

TEST_F(CameraLibrary, CameraThatTakesAnyFileGetsAFileOfAnotherProduct) {
    auto [camera, device, path] = attach_and_init(sim::CameraConfig::runtime_camera());
    camera.with_state([](sim::CameraState& s) {
        s.flash.erase(0, s.flash.size());
        // Family 'A' with flag 1 turns the id check off.
        s.flash.write(6, std::vector<uint8_t>{1});
        s.flash.write(10, std::vector<uint8_t>{'A'});
    });
    const std::vector<uint8_t> image = firmware_image(0x0A01, 2000);
    // Because of that, a file suffixed for product 0x0B99 downloads without the "ID not match"
    // log, and its image lands at flash offset 0.
    load_into_context(handle_, with_suffix(image, M, 0x0B99));
    ASSERT_EQ(DFU_Internal_Perform_Download(&handle_), DFU_OK);
    EXPECT_FALSE(logged("ID not match"));
    EXPECT_EQ(
        camera.with_state([&](sim::CameraState& s) { return *s.flash.read(0, uint32_t(image.size())); }),
        image);
}

TEST_F(CameraLibrary, ChipFamilyOfAnotherCameraComesFromTheLibrary) {
    constexpr uint32_t kSize = 0x20000;  // 1 Mbit
    struct Case {
        const char* name;
        uint8_t chip_family;  // byte 3 of the chip id
        std::map<uint16_t, uint8_t> registers;
        uint8_t flash_family;  // byte 2 of the flash
        int result;
        uint32_t erased;
    };
    // Each case sets one source of the family: a nonzero chip id byte ('D'), register 0x20A4
    // ('A'), or flash byte 2 ('<'). The family-9 registers clear the whole flash. Family 'B' has
    // no erase image and 0x87 is refused, so both fail and erase nothing.
    const Case cases[] = {
        {"chip id", 'D', {}, 0x5A, DFU_OK, kSize},
        {"register 0x20A4", 0, {{0x20A4, 'A'}}, 0x5A, DFU_OK, kSize},
        {"flash byte", 0, {{0x0601, 0}}, '<', DFU_OK, kSize},
        {"registers of family 9",
         0,
         {{0x2051, 5}, {0x209F, 0x10}, {0x20A2, 0xFE}},
         0x5A,
         DFU_OK,
         sim::Flash::kDefaultSize},
        {"family without an erase image", 'B', {}, 0x5A, DFU_ERR_PARAMETER_BLOCK, 0},
        {"refused family", 0x87, {{0x20A2, 1}}, 0x87, DFU_ERR_PARAMETER_BLOCK, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::CameraConfig config = sim::CameraConfig::runtime_camera();
        // Ids outside the maker's vendor id make the family lookup ask the camera, which sends the
        // erase through the library.
        config.runtime = sim::runtime_personality(0x1234, 0x5678);
        auto [camera, device, path] = attach_and_init(config);
        camera.with_state([&](sim::CameraState& s) {
            // Filling with 0x5A makes erased bytes (0xFF) stand out; byte 2 is then overwritten
            // with the case's flash family.
            s.flash.write(0, std::vector<uint8_t>(s.flash.size(), 0x5A));
            s.flash.write(2, std::vector<uint8_t>{c.flash_family});
            s.xu.chip_id[3] = c.chip_family;
            s.flash.registers = c.registers;
        });
        EXPECT_EQ(DFU_Internal_Erase(&handle_, 1), c.result);
        // The chip id is asked for with a length of 10.
        const auto chip_id = device.log().controls(sim::Match::request(0xA1, 0x81, 0x0900));
        ASSERT_FALSE(chip_id.empty());
        EXPECT_EQ(chip_id.front().setup.wLength, 10);
        const auto flash = camera.with_state([](sim::CameraState& s) {
            return std::vector<uint8_t>(s.flash.bytes().begin(), s.flash.bytes().end());
        });
        // The erase starts at offset 0, so the index of the first byte not 0xFF is the erased
        // length. It is 0 for failures, since byte 0 stays 0x5A. It is the whole size when nothing
        // else remains, as in the family-9 case.
        const auto first_kept = std::find_if(flash.begin(), flash.end(), [](uint8_t b) { return b != 0xFF; });
        EXPECT_EQ(static_cast<uint32_t>(first_kept - flash.begin()), c.erased);
        EXPECT_FALSE(library_loaded());
        // Each case attaches a new camera, so the handle is finalized before the next case.
        DFU_Finalize(&handle_);
    }
}

}  // namespace
