// A 4 MiB firmware image downloaded into a simulated camera in DFU mode,
// through DFU_Download and through a bare libusb loop that sends the same
// DNLOAD/GETSTATUS sequence to the same camera, in one run. Prints both
// times, their ratio and the peak memory of the library's download.
//
// The process attaches the camera (under umockdev-wrapper, which it runs
// itself under when needed) and measures in a child process, so that the
// memory figure holds the library and libusb only, not the simulator.
#include <fcntl.h>
#include <libusb-1.0/libusb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "sim_bench_support.h"
#include "support/firmware_files.h"
#include "system/system.h"
#include "zelm_dfu.h"

namespace {

constexpr uint32_t kImageSize = 4u << 20;
constexpr uint16_t kTransferSize = 4096;
constexpr int kRounds = 5;
constexpr double kRatioTarget = 1.10;
constexpr double kMemoryTarget = 3.0;  // times the image
constexpr unsigned kTimeoutMs = 5000;
// The protocol layer's wait after each answer that shows the device still
// manifesting, besides the device's poll timeout.
constexpr uint32_t kManifestStepMs = 1000;

// DFU requests and states.
constexpr uint8_t DNLOAD = 1, GETSTATUS = 3;
constexpr uint8_t dfuIDLE = 2, dfuDNLOAD_SYNC = 3, dfuDNBUSY = 4, dfuDNLOAD_IDLE = 5, dfuMANIFEST_SYNC = 6,
                  dfuMANIFEST = 7;

// ---- The camera side (parent process) -------------------------------------

int host_camera(const char* self) {
    sim::UsbBus bus;
    sim::CameraConfig config = sim::CameraConfig::dfu_camera();
    config.dfu.functional.wTransferSize = kTransferSize;
    config.dfu.functional.bmAttributes |= sim::DfuFunctional::kManifestationTolerant;
    auto camera = std::make_shared<sim::Camera>(config);
    camera->with_state([](sim::CameraState& s) {
        s.flash = sim::Flash(2 * kImageSize);
        s.dfu.poll_timeout_ms = 0;
        s.dfu.busy_polls = 0;
    });
    sim::UsbDevice& device = bus.attach(camera, {1, {1}});
    const int r = run_measuring_child("download_bench", self, "--measure");
    std::printf("camera: %zu requests served\n", device.log().controls().size());
    return r;
}

// ---- The measuring side (child process) -----------------------------------

uint64_t now_ms() {
    static zelm::sys::SteadyClock clock;
    return clock.now_ms();
}

void count_progress(uint32_t, const char*, int64_t, int64_t) {}

// The best of the rounds: the simulated bus's round trips vary with
// scheduling, and the fastest round is the cost of the work itself.
long best(const std::vector<long>& v) { return *std::min_element(v.begin(), v.end()); }

// One download through the library; ms, or -1 on failure.
long library_download(const std::wstring& path) {
    DFU_Handle handle{};
    handle.detach_wait = 0;
    if (int r = DFU_Initialize(&handle, 0, 0, 0, nullptr); r != 0) {
        std::fprintf(stderr, "DFU_Initialize: %d\n", r);
        return -1;
    }
    handle.reset_after_operation = 0;  // the camera stays in DFU mode for the next round
    handle.progress_callback = count_progress;
    const uint64_t start = now_ms();
    const int r = DFU_Download(&handle, path.c_str());
    const uint64_t end = now_ms();
    DFU_Finalize(&handle);
    if (r != 0) {
        std::fprintf(stderr, "DFU_Download: %d\n", r);
        return -1;
    }
    return static_cast<long>(end - start);
}

struct Status {
    uint8_t status = 0;
    uint32_t poll_timeout = 0;
    uint8_t state = 0;
};

int get_status(libusb_device_handle* h, Status& st) {
    uint8_t b[6] = {};
    const int r = libusb_control_transfer(h, 0xA1, GETSTATUS, 0, 0, b, sizeof b, kTimeoutMs);
    if (r < 6) return r < 0 ? r : LIBUSB_ERROR_IO;
    st = {b[0], uint32_t(b[1]) | uint32_t(b[2]) << 8 | uint32_t(b[3]) << 16, b[4]};
    return 0;
}

// Polls while the state is one of the busy states, waiting the device's poll
// timeout and then step_ms more between answers; the final state, or -1.
int poll_while(libusb_device_handle* h, std::initializer_list<uint8_t> busy, uint32_t step_ms = 0) {
    Status st;
    for (;;) {
        if (get_status(h, st) != 0 || st.status != 0) return -1;
        zelm::sys::sleep_ms(st.poll_timeout);
        if (std::find(busy.begin(), busy.end(), st.state) == busy.end()) return st.state;
        zelm::sys::sleep_ms(step_ms);
    }
}

// Claims interface 0. The simulated bus learns of a closed handle of another
// process a moment after the close, so a claim may find the interface busy
// for that moment.
int claim(libusb_device_handle* h) {
    int r = LIBUSB_ERROR_BUSY;
    for (int i = 0; i < 1000 && r == LIBUSB_ERROR_BUSY; ++i) {
        r = libusb_claim_interface(h, 0);
        if (r == LIBUSB_ERROR_BUSY) zelm::sys::sleep_ms(1);
    }
    return r;
}

// The same DNLOAD/GETSTATUS sequence with libusb alone, image from memory.
// Timed from the first DNLOAD on: opening and claiming are not counted.
// manifest_step_ms: the wait after each answer that shows the device still
// manifesting (the library's protocol layer waits 1000 ms there).
long bare_download(const std::vector<uint8_t>& image, uint32_t manifest_step_ms) {
    libusb_context* usb = nullptr;
    if (libusb_init(&usb) != 0) return -1;
    long result = -1;
    libusb_device_handle* h = libusb_open_device_with_vid_pid(usb, sim::kSimVendorId, sim::kSimDfuProductId);
    const int claimed = h ? claim(h) : LIBUSB_ERROR_NO_DEVICE;
    if (claimed != 0)
        std::fprintf(stderr, "bare loop: the camera cannot be claimed: %s\n", libusb_error_name(claimed));
    if (claimed == 0) {
        const uint64_t start = now_ms();
        bool ok = true;
        uint16_t block = 0;
        for (size_t sent = 0; ok && sent < image.size(); sent += kTransferSize) {
            const auto chunk = static_cast<uint16_t>(std::min<size_t>(kTransferSize, image.size() - sent));
            ok = libusb_control_transfer(h, 0x21, DNLOAD, block++, 0,
                                         const_cast<uint8_t*>(image.data() + sent), chunk,
                                         kTimeoutMs) == chunk &&
                 poll_while(h, {dfuDNLOAD_SYNC, dfuDNBUSY}) == dfuDNLOAD_IDLE;
        }
        ok = ok && libusb_control_transfer(h, 0x21, DNLOAD, block, 0, nullptr, 0, kTimeoutMs) == 0 &&
             poll_while(h, {dfuMANIFEST_SYNC, dfuMANIFEST}, manifest_step_ms) == dfuIDLE;
        const uint64_t end = now_ms();
        libusb_release_interface(h, 0);
        if (ok)
            result = static_cast<long>(end - start);
        else
            std::fprintf(stderr, "bare loop: the download failed at block %u\n", block);
    }
    if (h) libusb_close(h);
    libusb_exit(usb);
    return result;
}

int measure() {
    std::mt19937 random(42);
    std::vector<uint8_t> image(kImageSize);
    for (auto& b : image) b = static_cast<uint8_t>(random());

    std::string dir_pattern = (zelm::sys::temp_dir() / "download-bench-XXXXXX").string();
    if (!mkdtemp(dir_pattern.data())) return 1;
    const std::filesystem::path dir = dir_pattern;
    const std::filesystem::path file = dir / "firmware.bin";
    {
        const std::vector<uint8_t> bytes = with_suffix(image, sim::kSimVendorId, sim::kSimDfuProductId);
        std::ofstream out(file, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::string narrow = file.string();
    const std::wstring path(narrow.begin(), narrow.end());

    // Peak memory of one library download: the resident size it adds at most.
    const long rss_before = status_kb("VmRSS:");
    const bool peak_known = reset_peak();
    long lib_ms = library_download(path);
    const long peak_kb = status_kb("VmHWM:") - rss_before;

    // Rounds alternate the three, so that load on the machine falls on all.
    std::vector<long> lib_times, paced_times, plain_times;
    bool ok = lib_ms >= 0;
    for (int round = 0; ok && round < kRounds; ++round) {
        const long paced = bare_download(image, kManifestStepMs);
        const long plain = bare_download(image, 0);
        lib_ms = library_download(path);
        ok = paced >= 0 && plain >= 0 && lib_ms >= 0;
        paced_times.push_back(paced);
        plain_times.push_back(plain);
        lib_times.push_back(lib_ms);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    if (!ok) {
        std::fprintf(stderr, "download_bench: a download failed\n");
        return 1;
    }

    const long lib = best(lib_times), paced = best(paced_times), plain = best(plain_times);
    const double ratio = static_cast<double>(lib) / static_cast<double>(paced);
    const double mib = kImageSize / 1048576.0;
    std::printf("image: %.0f MiB in %u-byte blocks, poll timeout 0, best of %d rounds\n", mib, kTransferSize,
                kRounds);
    auto row = [&](const char* name, long ms) {
        std::printf("%-44s %6ld ms  %6.2f MiB/s\n", name, ms, mib * 1000.0 / static_cast<double>(ms));
    };
    row("DFU_Download (file, prepare, download)", lib);
    row("bare libusb loop, same sequence and pacing", paced);
    row("bare libusb loop, poll timeout only", plain);
    std::printf("ratio DFU_Download / bare loop (same pacing): %.3f (target <= %.2f): %s\n", ratio,
                kRatioTarget, ratio <= kRatioTarget ? "met" : "missed");
    std::printf(
        "ratio DFU_Download / bare loop (poll timeout only): %.3f (includes the %u ms manifestation step)\n",
        static_cast<double>(lib) / static_cast<double>(plain), kManifestStepMs);
    if (peak_known) {
        const double peak_ratio = peak_kb * 1024.0 / kImageSize;
        std::printf("peak memory of DFU_Download: %.2f MiB = %.2f x the image (target <= %.1f): %s\n",
                    peak_kb / 1024.0, peak_ratio, kMemoryTarget,
                    peak_ratio <= kMemoryTarget ? "met" : "missed");
    } else {
        std::printf("peak memory of DFU_Download: unknown (/proc/self/clear_refs not writable)\n");
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) return measure();
    if (argc > 1) {
        std::fprintf(stderr, "usage: download_bench\n");
        return 2;
    }
    if (!sim::UsbBus::mock_environment()) return reexec_under_umockdev("download_bench", argc, argv);
    try {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        return host_camera(self.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download_bench: %s\n", e.what());
        return 1;
    }
}
