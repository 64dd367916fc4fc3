// DFU_Download (files and the magic erase path) and DFU_Download_Buf against
// a simulated camera.
#include <cwchar>
#include <memory>

#include "exports_fixture.h"

namespace {

constexpr uint16_t M = sim::kSimVendorId;
constexpr uint16_t kRuntimePid = sim::kSimRuntimeProductId;

std::wstring wide(const std::filesystem::path& p) {
    const std::string s = p.string();
    return std::wstring(s.begin(), s.end());
}

struct Progress {
    std::string operation;
    int64_t done = -1, total = -1;
    unsigned calls = 0;
};
Progress g_progress;
void record_progress(uint32_t, const char* operation, int64_t done, int64_t total) {
    g_progress.operation = operation;
    g_progress.done = done;
    g_progress.total = total;
    ++g_progress.calls;
}

using DownloadExport = ExportsSim;

TEST_F(DownloadExport, FileGoesIntoTheFlashAndTheCameraComesBackWithItsNewRelease) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    const Bytes image = firmware_image(0x0205, 9000);
    // The caller's path lives only for the call: the context keeps its own copy.
    auto firmware =
        std::make_unique<std::wstring>(wide(write_file("fw.bin", with_suffix(image, M, kRuntimePid))));
    // Callbacks set after DFU_Initialize are the ones the download reports to.
    g_progress = {};
    handle_.progress_callback = record_progress;

    ASSERT_EQ(DFU_Download(&handle_, firmware->c_str()), 0);
    std::wmemset(firmware->data(), L'x', firmware->size());
    firmware.reset();

    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
    EXPECT_EQ(runtime_release(camera), 0x0205);
    EXPECT_EQ(out_bytes(device, kDfuOut, kDnload), image.size());
    EXPECT_EQ(g_progress.operation, "Download");
    EXPECT_EQ(g_progress.done, static_cast<int64_t>(image.size()));
    EXPECT_EQ(g_progress.total, static_cast<int64_t>(image.size()));
    EXPECT_GE(g_progress.calls, 3u);

    // The device was closed and forgotten: the next download finds it again.
    const Bytes next = firmware_image(0x0206, 5000, 11);
    ASSERT_EQ(DFU_Download(&handle_, wide(write_file("next.bin", with_suffix(next, M, kRuntimePid))).c_str()),
              0);
    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(next.size())), next);
    EXPECT_EQ(runtime_release(camera), 0x0206);
}

TEST_F(DownloadExport, RefusedFilesLeaveTheCameraAlone) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    const Bytes image = firmware_image(0x0300, 2000);
    Bytes bad_crc = with_suffix(image, M, kRuntimePid);
    bad_crc.back() ^= 1;
    struct Case {
        const char* name;
        std::wstring path;
        int result;
    } cases[] = {
        {"missing file", wide(file_path("missing.bin")), 3},
        {"no suffix", wide(write_file("raw.bin", image)), 65},
        {"broken CRC", wide(write_file("crc.bin", bad_crc)), 65},
        {"another product", wide(write_file("other.bin", with_suffix(image, M, 0x0B99))), 3},
        {"another vendor", wide(write_file("vendor.bin", with_suffix(image, 0x1234, kRuntimePid))), 3},
        {"standard input is not read for \"-\"", L"-", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DFU_Download(&handle_, c.path.c_str()), c.result);
    }
    EXPECT_EQ(count_requests(device, kDfuOut, kDnload), 0u);
    EXPECT_EQ(count_requests(device, kDfuOut, kDetach), 0u);
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
}

TEST_F(DownloadExport, ImageInMemoryGoesIntoTheFlash) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    const Bytes image = firmware_image(0x0401, 7000, 5);
    const Bytes file = with_suffix(image, M, kRuntimePid);

    ASSERT_EQ(DFU_Download_Buf(&handle_, file.data(), static_cast<uint32_t>(file.size())), 0);
    EXPECT_EQ(flash_bytes(camera, 0, static_cast<uint32_t>(image.size())), image);
    EXPECT_EQ(runtime_release(camera), 0x0401);
    EXPECT_EQ(camera.mode(), sim::Mode::Runtime);

    // The loader's error comes back before the device is touched.
    device.clear_log();
    EXPECT_EQ(DFU_Download_Buf(&handle_, image.data(), static_cast<uint32_t>(image.size())),
              DFU_ERR_FILE_UNUSABLE);
    EXPECT_EQ(DFU_Download_Buf(&handle_, file.data(), 0), 65);
    EXPECT_TRUE(device.log().controls().empty());
}

TEST_F(DownloadExport, FailedTransferGivesSeventyFour) {
    auto [camera, device, path] = attach_and_init(runtime_camera());
    camera.with_state(
        [](sim::CameraState& s) { s.dfu.download.fail_at_block[1] = sim::DfuStatus::errWRITE; });
    const Bytes file = with_suffix(firmware_image(0x0500, 12000), M, kRuntimePid);
    EXPECT_EQ(DFU_Download_Buf(&handle_, file.data(), static_cast<uint32_t>(file.size())), DFU_ERR_USB);
    EXPECT_EQ(runtime_release(camera), 0x0100);
}

// The magic erase path: the erase image's length tells the megabits; what
// the flash shows tells that the erase ran.
TEST_F(DownloadExport, MagicErasePathErasesTheNamedMegabits) {
    constexpr uint32_t kMbit = 0x20000;
    struct Case {
        const wchar_t* path;
        int result;
        uint32_t megabits;  // 0: nothing downloaded
    } cases[] = {
        {L"eqc83acpguagyu", 0, 4},
        {L"eqc83acpguagyu16", 0, 16},
        {L"eqc83acpguagyX2", 0, 2},  // the 14th character is not compared
        {L"eqc83acpguagy", 0, 4},    // 13 characters: no number to read
        {L"eqc83acpguagyu0", 0, 4},
        {L"eqc83acpguagyu128", 0, 128},
        {L"eqc83acpguagyu129", 3, 0},
        // The largest's digits and one more: far above it, never the largest.
        {L"eqc83acpguagyu1280", 3, 0},
        {L"eqc83acpguagyu-1", 3, 0},
        {L"eqc83acpguagyu99999999999999999999", 3, 0},
        // A size that does not read as one number erases nothing, never
        // another size.
        {L"eqc83acpguagyu:200", 3, 0},
        {L"eqc83acpguagyu:16", 3, 0},
        {L"eqc83acpguagyu1.bin", 3, 0},
        {L"eqc83acpguagyu+2", 3, 0},
        {L"eqc83acpguagyu 2", 3, 0},
        {L"eqc83acpguagyux", 3, 0},
        {L"Eqc83acpguagyu", 3, 0},  // case-sensitive: a file that does not exist
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
        auto [camera, device, path] = attach_and_init(runtime_camera());
        const uint32_t flash_size = 20u << 20;
        camera.with_state([&](sim::CameraState& s) {
            s.flash = sim::Flash(flash_size);
            s.flash.write(0, Bytes(flash_size, 0x5A));
        });

        EXPECT_EQ(DFU_Download(&handle_, c.path), c.result);
        if (c.megabits == 0) {
            EXPECT_EQ(count_requests(device, kDfuOut, kDnload), 0u);
            EXPECT_EQ(flash_bytes(camera, 0, 16), Bytes(16, 0x5A));
        } else {
            // A 4096-byte header before the erased area; the suffix is not sent.
            // The camera reads the header and erases the megabits from 0.
            const uint32_t erased = c.megabits * kMbit;
            EXPECT_EQ(out_bytes(device, kDfuOut, kDnload), erased + 4096);
            EXPECT_EQ(flash_bytes(camera, 0, erased), Bytes(erased, 0xFF));
            EXPECT_EQ(flash_bytes(camera, erased, 16), Bytes(16, 0x5A));
            EXPECT_EQ(camera.mode(), sim::Mode::Runtime);
        }
        DFU_Finalize(&handle_);
    }
}

}  // namespace
