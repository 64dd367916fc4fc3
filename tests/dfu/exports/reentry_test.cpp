// A callback that calls back into the library with the handle it serves is
// refused with DFU_ERR_ARGUMENT; the export that runs the callback goes on
// unharmed (under the sanitizers: no use of freed memory).
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "exports_fixture.h"
#include "sim/camera_extension.h"

namespace {

constexpr uint16_t M = sim::kSimVendorId;
constexpr uint16_t kRuntimePid = sim::kSimRuntimeProductId;

// What the callbacks run: the call back into the library, once.
std::function<int()> g_reentry;
std::vector<int> g_results;

void call_back(uint32_t, const char*, int64_t, int64_t) {
    if (!g_reentry) return;
    auto reentry = std::move(g_reentry);
    g_reentry = nullptr;
    g_results.push_back(reentry());
}
void call_back_from_log(const char*) { call_back(0, nullptr, 0, 0); }

using Reentry = ExportsSim;

// A library call made from inside a callback.
struct ReentryCase {
    const char* name;
    std::function<int()> call;
};

TEST_F(Reentry, FromTheProgressCallbackIsRefusedAndTheOperationGoesOn) {
    DFU_Handle* h = &handle_;
    const Bytes small = with_suffix(firmware_image(0x0300, 3000, 7), M, kRuntimePid);
    uint8_t status = 0;
    int result = 0;
    const std::string out = file_path("reentry.bin").string();
    const Bytes calibration(8192, 0x3C);
    const ReentryCase cases[] = {
        {"Finalize", [&] { return DFU_Finalize(h); }},
        {"Initialize", [&] { return DFU_Initialize(h, 0, 0, 0, nullptr); }},
        {"Download", [&] { return DFU_Download(h, L"eqc83acpguagyu"); }},
        {"Download_Buf",
         [&] { return DFU_Download_Buf(h, small.data(), static_cast<uint32_t>(small.size())); }},
        {"Upload", [&] { return DFU_Upload(h, out.c_str(), 4096); }},
        {"Detach", [&] { return DFU_Detach(h); }},
        {"Update_Strings", [&] { return DFU_Update_Strings(h, "Maker", "SN1"); }},
        {"Update_Calibration_Data",
         [&] {
             return DFU_Update_Calibration_Data(h, calibration.data(),
                                                static_cast<uint32_t>(calibration.size()));
         }},
        {"Get_FW_Status", [&] { return DFU_Get_FW_Status(h, &status); }},
        {"Set_FW_Status", [&] { return DFU_Set_FW_Status(h, 5); }},
        {"Extension", [&] { return DFU_Extension(h, "dfu_get_status", h, &result); }},
    };
    for (const ReentryCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto [camera, device, path] = attach_and_init(runtime_camera());
        // A parameter sector the refused call could have rewritten.
        Bytes expected = camera.with_state([](sim::CameraState& s) {
            sim::write_parameter_sector(s, {});
            return Bytes(s.flash.bytes().begin(), s.flash.bytes().end());
        });
        const Bytes image = firmware_image(0x0205, 20000);
        std::copy(image.begin(), image.end(), expected.begin());
        const std::filesystem::path file = write_file("fw.bin", with_suffix(image, M, kRuntimePid));
        const std::string s = file.string();
        g_results.clear();
        g_reentry = c.call;
        handle_.progress_callback = call_back;

        EXPECT_EQ(DFU_Download(&handle_, std::wstring(s.begin(), s.end()).c_str()), DFU_OK);
        EXPECT_EQ(g_results, std::vector<int>{DFU_ERR_ARGUMENT});
        EXPECT_NE(field(handle_.context), nullptr);
        // The download's image, and nothing else changed.
        EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(expected.size())), expected);
        EXPECT_EQ(runtime_release(camera), 0x0205);

        // The handle serves the next call as before.
        handle_.progress_callback = nullptr;
        EXPECT_EQ(DFU_Download_Buf(&handle_, small.data(), static_cast<uint32_t>(small.size())), DFU_OK);
        EXPECT_EQ(runtime_release(camera), 0x0300);
        DFU_Finalize(&handle_);
    }
}

// The log callback runs inside DFU_Initialize on the context being made.
TEST_F(Reentry, FromTheLogCallbackOfInitializeIsRefused) {
    DFU_Handle* h = &handle_;
    const ReentryCase cases[] = {
        {"Finalize", [&] { return DFU_Finalize(h); }},
        {"Initialize", [&] { return DFU_Initialize(h, 0, 0, 0, nullptr); }},
        {"Detach", [&] { return DFU_Detach(h); }},
    };
    for (const ReentryCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto [camera, device, path] =
            attach(runtime_camera());  // a camera of its own: Detach leaves it in DFU mode
        g_results.clear();
        g_reentry = c.call;
        handle_.log_callback = call_back_from_log;
        EXPECT_EQ(DFU_Initialize(&handle_, 0, 0, 0, path.c_str()), DFU_OK);
        EXPECT_EQ(g_results, std::vector<int>{DFU_ERR_ARGUMENT});
        EXPECT_NE(field(handle_.context), nullptr);
        EXPECT_EQ(field(handle_.vendor_id), M);
        handle_.log_callback = nullptr;
        // Not left marked as busy.
        EXPECT_EQ(DFU_Detach(&handle_), DFU_OK);
        EXPECT_EQ(DFU_Finalize(&handle_), DFU_OK);
        EXPECT_EQ(field(handle_.context), nullptr);
    }
}

}  // namespace
