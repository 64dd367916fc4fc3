// DFU_Update_Strings, DFU_Update_Calibration_Data, DFU_Get_FW_Status,
// DFU_Set_FW_Status and DFU_Extension against a simulated camera.
#include "exports_fixture.h"
#include "sim/camera_extension.h"

namespace {

// camera_with_sector attaches an initialized run-time camera and writes a parameter sector with
// the given layout into its simulated flash. It returns a copy of the whole flash taken before any
// update, so tests can compare regions byte for byte afterwards.
class ParameterSectorExport : public ExportsSim {
protected:
    struct Camera {
        Attached a;
        Bytes before;  // the flash before the update
    };
    Camera camera_with_sector(const sim::ParameterSectorLayout& layout) {
        Attached a = attach_and_init(runtime_camera());
        Bytes before = a.camera.with_state([&](sim::CameraState& s) {
            sim::write_parameter_sector(s, layout);
            return Bytes(s.flash.bytes().begin(), s.flash.bytes().end());
        });
        return {a, before};
    }
    // Reads string i of the string area at offset area straight from the simulated flash, with no
    // device request.
    static std::optional<std::string> slot(sim::Camera& cam, uint32_t area, unsigned i) {
        return cam.with_state([&](sim::CameraState& s) { return sim::parameter_string(s.flash, area, i); });
    }
};

// A null or empty text leaves its slot as it was. The texts passed to the export can reach only
// slots 0 and 2, so slot 1 must keep its layout text in every case.
TEST_F(ParameterSectorExport, StringsRewriteOnlyTheTextsGiven) {
    struct Case {
        const char* manufacturer;
        const char* serial;
    } cases[] = {{"New Maker", nullptr}, {"", "SN-0042"}, {nullptr, "SN-7"}, {"Maker Two", "SN-8"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.manufacturer ? c.manufacturer : "NULL") + " / " +
                     (c.serial ? c.serial : "NULL"));
        const sim::ParameterSectorLayout layout;
        auto [a, before] = camera_with_sector(layout);

        ASSERT_EQ(DFU_Update_Strings(&handle_, c.manufacturer, c.serial), 0);

        // For example, with {"", "SN-0042"} maker is false and serial is true, so slot 0 keeps
        // texts[0] and slot 2 becomes "SN-0042".
        const bool maker = c.manufacturer && *c.manufacturer;
        const bool serial = c.serial && *c.serial;
        EXPECT_EQ(slot(a.camera, layout.string_area, 0), maker ? c.manufacturer : layout.texts[0]);
        EXPECT_EQ(slot(a.camera, layout.string_area, 1), layout.texts[1]);
        EXPECT_EQ(slot(a.camera, layout.string_area, 2), serial ? c.serial : layout.texts[2]);
        // Only the string area was written.
        const Bytes after = flash_bytes(a.camera, 0, static_cast<uint32_t>(before.size()));
        // The bytes before the string area and those after its 4096 bytes equal the snapshot.
        EXPECT_TRUE(std::equal(after.begin(), after.begin() + layout.string_area, before.begin()));
        EXPECT_TRUE(std::equal(after.begin() + layout.string_area + 4096, after.end(),
                               before.begin() + layout.string_area + 4096));
        // The DNLOAD byte count is 8192 + 4096 = 12288 in every case, whichever texts change.
        EXPECT_EQ(out_bytes(a.device, kDfuOut, kDnload), 8192u + 4096u);
        EXPECT_EQ(a.camera.mode(), sim::Mode::Runtime);
        DFU_Finalize(&handle_);
    }
}

// Overwriting the sector's first two bytes makes it malformed. Both exports must then refuse with
// DFU_ERR_PARAMETER_BLOCK before any download request.
TEST_F(ParameterSectorExport, MalformedSectorGivesFiveAndNothingIsWritten) {
    auto [a, before] = camera_with_sector({});
    a.camera.with_state([](sim::CameraState& s) { s.flash.write(0, Bytes{0x28, 0x95}); });
    // Snapshot taken after the sector is spoiled, so the final check proves that neither export
    // wrote anything.
    const Bytes spoiled = flash_bytes(a.camera, 0, 0x8000);
    EXPECT_EQ(DFU_Update_Strings(&handle_, "Maker", "SN-1"), DFU_ERR_PARAMETER_BLOCK);
    EXPECT_EQ(DFU_Update_Calibration_Data(&handle_, Bytes(8192, 1).data(), 8192), DFU_ERR_PARAMETER_BLOCK);
    EXPECT_EQ(count_requests(a.device, kDfuOut, kDnload), 0u);
    EXPECT_EQ(flash_bytes(a.camera, 0, 0x8000), spoiled);
}

TEST_F(ParameterSectorExport, CalibrationDataReplacesTheCalibrationArea) {
    const sim::ParameterSectorLayout layout;
    auto [a, before] = camera_with_sector(layout);
    Bytes data(10000);
    // Pattern i*11+3, so a shifted or truncated write shows up as a mismatch.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 11 + 3);

    ASSERT_EQ(DFU_Update_Calibration_Data(&handle_, data.data(), static_cast<uint32_t>(data.size())), 0);

    // Whole 4096-byte units of the data, behind the string area.
    const uint32_t calibration = layout.string_area + 4096;
    // 10000 bytes are two whole 4096-byte units (8192) plus 1808 left over. Only the 8192 land at
    // the calibration offset.
    EXPECT_EQ(flash_bytes(a.camera, calibration, 8192), Bytes(data.begin(), data.begin() + 8192));
    EXPECT_EQ(flash_bytes(a.camera, 0, calibration), Bytes(before.begin(), before.begin() + calibration));
    // The next 4096 bytes keep their old content, so the 1808-byte remainder was not written.
    EXPECT_EQ(flash_bytes(a.camera, calibration + 8192, 4096),
              Bytes(before.begin() + calibration + 8192, before.begin() + calibration + 8192 + 4096));
    EXPECT_EQ(a.camera.mode(), sim::Mode::Runtime);

    // Less than one unit: refused before the device is touched.
    a.device.clear_log();
    // 4095 bytes is less than one unit, so the call is refused. The cleared log shows that no
    // control request was sent.
    EXPECT_EQ(DFU_Update_Calibration_Data(&handle_, data.data(), 4095), DFU_ERR_PARAMETER_BLOCK);
    EXPECT_TRUE(a.device.log().controls().empty());
}

// Collects lines from the log callback installed after initialization.
CapturedLines g_second_log;
void second_log(const char* line) { g_second_log.add(line); }
bool in_second_log(const std::string& text) { return g_second_log.contains(text); }

using FwStatusExport = ExportsSim;

TEST_F(FwStatusExport, ReadAndWrittenOnTheCamera) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    // A log callback set after DFU_Initialize is the one these calls use.
    g_second_log.clear();
    handle_.log_callback = second_log;

    // 0xEE is a sentinel: any change shows the export wrote the output.
    uint8_t status = 0xEE;
    ASSERT_EQ(DFU_Get_FW_Status(&handle_, &status), 0);
    // runtime_camera starts with firmware status 0x01.
    EXPECT_EQ(status, 0x01);
    EXPECT_TRUE(in_second_log(" [util] FW Status : 0x01"));

    // The new status is checked on the simulated camera and read back through the export.
    ASSERT_EQ(DFU_Set_FW_Status(&handle_, 0x42), 0);
    EXPECT_EQ(camera.fw_status(), 0x42);
    ASSERT_EQ(DFU_Get_FW_Status(&handle_, &status), 0);
    EXPECT_EQ(status, 0x42);
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
}

TEST_F(FwStatusExport, CameraWithoutVendorRequestsGivesANegativeCode) {
    sim::CameraConfig config = runtime_camera();
    // With vendor requests disabled, reading fails with a negative code and leaves status at the
    // sentinel. Writing gives -9 and leaves the camera's 0x01.
    config.vendor_requests = false;
    auto [camera, device, path] = attach_and_init(config);
    uint8_t status = 0xEE;
    EXPECT_LT(DFU_Get_FW_Status(&handle_, &status), 0);
    EXPECT_EQ(status, 0xEE);
    EXPECT_EQ(DFU_Set_FW_Status(&handle_, 0x42), -9);  // LIBUSB_ERROR_PIPE
    EXPECT_EQ(camera.fw_status(), 0x01);
}

using ExtensionExport = ExportsSim;

TEST_F(ExtensionExport, ArgumentsAfterTheModeReachTheCommand) {
    // Without a context: commands on data alone.
    DFU_Handle bare{};
    const Bytes data = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
    int result = -1;
    uint32_t crc = 0;
    // The arguments after the mode (result pointer, data, length, crc pointer) reach calc_crc. The
    // export returns DFU_EXTENSION_DEFAULT_RESULT, and the command's own outcome goes into result.
    EXPECT_EQ(DFU_Extension(&bare, "calc_crc", reinterpret_cast<void*>(1), &result, data.data(),
                            static_cast<int>(data.size()), &crc),
              DFU_EXTENSION_DEFAULT_RESULT);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(crc, dfu_suffix_crc(data.data(), data.size()));

    // With a context: commands on the camera.
    auto [camera, device, path] = attach_and_init(runtime_camera());
    // 18 bytes is the size of a standard USB device descriptor.
    uint8_t descriptor[18] = {};
    EXPECT_EQ(
        DFU_Extension(&handle_, "get_device_descriptor", reinterpret_cast<void*>(2), &result, descriptor),
        DFU_EXTENSION_DEFAULT_RESULT);
    EXPECT_EQ(result, 0);
    // By the USB layout, byte 1 is the descriptor type, bytes 8–9 are the little-endian vendor ID
    // and bytes 10–11 the product ID.
    EXPECT_EQ(descriptor[1], 1);  // DEVICE
    EXPECT_EQ(descriptor[8] | descriptor[9] << 8, sim::kSimVendorId);
    EXPECT_EQ(descriptor[10] | descriptor[11] << 8, sim::kSimRuntimeProductId);

    device.clear_log();
    // An unknown command still returns the default result, and the empty control log shows it sent
    // nothing to the camera.
    EXPECT_EQ(DFU_Extension(&handle_, "no_such_command", reinterpret_cast<void*>(1)),
              DFU_EXTENSION_DEFAULT_RESULT);
    EXPECT_TRUE(device.log().controls().empty());
}

}  // namespace
