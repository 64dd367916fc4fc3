// Every export refuses a missing argument or context with 1 before anything
// else happens: the camera sees no request.
#include <functional>

#include "exports_fixture.h"

namespace {

using NullArguments = ExportsSim;

// One initialized handle serves every case, so a case that passes h fails only on the null
// argument it names. After the loop, the checks confirm that nothing reached the camera or the
// file system.
TEST_F(NullArguments, GiveOneAndTouchNoDevice) {
    // attach_and_init leaves handle_ holding a context, which is what separates h from bare.
    auto [camera, device, path] = attach_and_init(runtime_camera());
    DFU_Handle* h = &handle_;
    // A value-initialized handle has a null context, so each case that passes &bare tests the
    // missing-context check alone. The check at the end confirms that no call filled it in.
    DFU_Handle bare{};  // no context
    const Bytes data(8192, 0x11);
    const std::string out = file_path("out.bin").string();
    // The firmware path names a real file, so the Load_Firmware_Info output cases can fail only on
    // their null output.
    const std::string firmware =
        write_file("fw.bin", with_suffix(firmware_image(0x0200, 100), 1, 2)).string();
    DFU_FirmwareInfo info{};
    DFU_FirmwareInfo2 info2{};
    uint8_t status = 0;
    // A non-null mode value, so each Extension case fails on the one argument it sets to null.
    void* mode = reinterpret_cast<void*>(1);

    // result is the expected return value. The Update_Strings cases with both texts null or both
    // empty expect 0: they count as success with nothing to write, and they still send no request.
    // Set_FW_Status with status 0 is refused with 1 like a missing argument.
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
    } cases[] = {
        {"Download handle", [&] { return DFU_Download(nullptr, L"fw.bin"); }, 1},
        {"Download path", [&] { return DFU_Download(h, nullptr); }, 1},
        {"Download context", [&] { return DFU_Download(&bare, L"eqc83acpguagyu"); }, 1},
        {"Download_Buf handle", [&] { return DFU_Download_Buf(nullptr, data.data(), 16); }, 1},
        {"Download_Buf image", [&] { return DFU_Download_Buf(h, nullptr, 16); }, 1},
        {"Download_Buf context", [&] { return DFU_Download_Buf(&bare, data.data(), 16); }, 1},
        {"Upload handle", [&] { return DFU_Upload(nullptr, out.c_str(), 16); }, 1},
        {"Upload path", [&] { return DFU_Upload(h, nullptr, 16); }, 1},
        {"Upload context", [&] { return DFU_Upload(&bare, out.c_str(), 16); }, 1},
        {"Detach handle", [&] { return DFU_Detach(nullptr); }, 1},
        {"Detach context", [&] { return DFU_Detach(&bare); }, 1},
        {"Update_Strings handle", [&] { return DFU_Update_Strings(nullptr, "a", "b"); }, 1},
        {"Update_Strings context", [&] { return DFU_Update_Strings(&bare, "a", "b"); }, 1},
        {"Update_Strings no texts", [&] { return DFU_Update_Strings(h, nullptr, nullptr); }, 0},
        {"Update_Strings empty texts", [&] { return DFU_Update_Strings(h, "", ""); }, 0},
        {"Update_Calibration_Data data", [&] { return DFU_Update_Calibration_Data(h, nullptr, 8192); }, 1},
        {"Update_Calibration_Data handle",
         [&] { return DFU_Update_Calibration_Data(nullptr, data.data(), 8192); }, 1},
        {"Update_Calibration_Data context",
         [&] { return DFU_Update_Calibration_Data(&bare, data.data(), 8192); }, 1},
        {"Load_Firmware_Info path", [&] { return DFU_Load_Firmware_Info(h, nullptr, &info); }, 1},
        {"Load_Firmware_Info output", [&] { return DFU_Load_Firmware_Info(h, firmware.c_str(), nullptr); },
         1},
        {"Load_Firmware_Info2 path", [&] { return DFU_Load_Firmware_Info2(h, nullptr, &info2); }, 1},
        {"Load_Firmware_Info2 output", [&] { return DFU_Load_Firmware_Info2(h, firmware.c_str(), nullptr); },
         1},
        {"Get_FW_Status output", [&] { return DFU_Get_FW_Status(h, nullptr); }, 1},
        {"Get_FW_Status handle", [&] { return DFU_Get_FW_Status(nullptr, &status); }, 1},
        {"Get_FW_Status context", [&] { return DFU_Get_FW_Status(&bare, &status); }, 1},
        {"Set_FW_Status status 0", [&] { return DFU_Set_FW_Status(h, 0); }, 1},
        {"Set_FW_Status handle", [&] { return DFU_Set_FW_Status(nullptr, 5); }, 1},
        {"Set_FW_Status context", [&] { return DFU_Set_FW_Status(&bare, 5); }, 1},
        {"Extension handle", [&] { return DFU_Extension(nullptr, "register++", mode); }, 1},
        {"Extension command", [&] { return DFU_Extension(h, nullptr, mode); }, 1},
        {"Extension mode", [&] { return DFU_Extension(h, "register++", nullptr); }, 1},
    };
    // SCOPED_TRACE labels any failing expectation with the case name, since all cases share one
    // loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.result);
    }
    CFU_Finalize();

    // An empty device log means no case sent any request, whatever it returned. On failure the
    // logged lines are printed.
    EXPECT_TRUE(device.log().empty()) << testing::PrintToString(device.log().lines());
    // The camera is still in run-time mode at its starting status 0x01, so the Detach and
    // Set_FW_Status cases changed nothing.
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
    EXPECT_EQ(camera.fw_status(), 0x01);
    // No Upload case created its output file.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(field(bare.context), nullptr);
}

}  // namespace
