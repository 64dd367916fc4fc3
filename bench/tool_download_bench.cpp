// The tool's unattended download of a 4 MiB image into a simulated camera
// against the library's DFU_Download of the same file into the same camera,
// in one run; the waits that the tool prescribes beside the library's; the
// tool's peak memory against the image; and the longest stall of the UI
// thread (the largest lateness of a 10 ms timer) while the dialog, shown
// with the Qt view offscreen, downloads on its operation thread.
//
// The process attaches the camera (under umockdev-wrapper, which it runs
// itself under when needed) and measures in child processes.
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "dialog/kestrun_dlg.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "sim_bench_support.h"
#include "support/firmware_files.h"
#include "system/system.h"
#include "ui/view.h"
#include "zelm_dfu.h"

using namespace tarnwick;

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kImageSize = 4u << 20;
constexpr int kRounds = 3;
constexpr double kRatioTarget = 1.10;
constexpr double kMemoryTarget = 3.0;
constexpr double kStallTargetMs = 50.0;

// ---- The camera side (parent process) -------------------------------------

int host_camera(const char* self) {
    sim::UsbBus bus;
    sim::CameraConfig config = sim::CameraConfig::runtime_camera();
    config.dfu.functional.wTransferSize = 4096;
    config.dfu.functional.bmAttributes |= sim::DfuFunctional::kManifestationTolerant;
    config.detach_in_dfu_returns_to_runtime = true;
    auto camera = std::make_shared<sim::Camera>(config);
    camera->with_state([](sim::CameraState& s) {
        s.flash = sim::Flash(2 * kImageSize);
        s.dfu.poll_timeout_ms = 0;
        s.dfu.busy_polls = 0;
    });
    bus.attach(camera, {1, {1}});
    int r = run_measuring_child("tool_download", self, "--measure");
    if (r == 0) r = run_measuring_child("tool_download", self, "--stall");
    return r;
}

// ---- Measuring (child processes) ------------------------------------------

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The tool's clock: real time, and the sleeps that one thread (the one
// that downloads) asks for, by length.
class CountingClock final : public zelm::sys::Clock {
public:
    uint64_t now_ms() override { return inner_.now_ms(); }
    void sleep_ms(uint32_t ms) override {
        if (std::this_thread::get_id() == watched_.load()) {
            std::lock_guard lock(mutex_);
            ++sleeps_[ms];
        }
        inner_.sleep_ms(ms);
    }
    void watch(std::thread::id id) {
        std::lock_guard lock(mutex_);
        sleeps_.clear();
        watched_ = id;
    }
    std::map<uint32_t, unsigned> sleeps() {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    zelm::sys::SteadyClock inner_;
    std::mutex mutex_;
    std::atomic<std::thread::id> watched_{};
    std::map<uint32_t, unsigned> sleeps_;
};

struct Folder {
    fs::path path;
    fs::path firmware;
    std::wstring wide;
};

// The program folder of the dialog: setting.ini and the firmware file.
Folder make_folder() {
    std::string pattern = (zelm::sys::temp_dir() / "tool-download-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return {};
    Folder f{pattern, fs::path(pattern) / "fw.bin", {}};
    std::mt19937 random(42);
    std::vector<uint8_t> payload(kImageSize - 6);
    for (auto& b : payload) b = static_cast<uint8_t>(random());
    std::vector<uint8_t> image = firmware_image(0x0205, 0);
    image.insert(image.end(), payload.begin(), payload.end());
    const std::vector<uint8_t> bytes = with_suffix(image, sim::kSimVendorId, sim::kSimRuntimeProductId);
    std::ofstream(f.firmware, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Delay 0: the detach wait that the library's run below uses too.
    std::ofstream(f.path / "setting.ini") << "[SETTING]\r\nbin=fw.bin\r\nDelay=0\r\n";
    // The single-instance lock and windows of this run's own, beside other tarnwicks.
    setenv("XDG_RUNTIME_DIR", pattern.c_str(), 1);
    const std::string narrow = f.firmware.string();
    f.wide.assign(narrow.begin(), narrow.end());
    return f;
}

void count_progress(uint32_t, const char*, int64_t, int64_t) {}

// The library alone: a handle opened on the camera and DFU_Download of the
// file, with the reset after it, as the tool does it.
double library_download(const std::wstring& path) {
    DFU_Handle handle{};
    handle.detach_wait = 0;
    handle.options = 1;
    if (DFU_Initialize(&handle, 0, 0, 0, nullptr) != 0) return -1;
    handle.reset_after_operation = 1;
    handle.progress_callback = count_progress;
    const double start = now_ms();
    const int r = DFU_Download(&handle, path.c_str());
    const double ms = now_ms() - start;
    DFU_Finalize(&handle);
    return r == 0 ? ms : -1;
}

bool wait_for(const std::function<bool()>& condition, int bound_ms) {
    for (int waited = 0; waited < bound_ms; waited += 2) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return condition();
}

int measure() {
    // Large buffers always come from their own mappings and go back when
    // freed, so each download's peak shows in the resident size.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    auto clock = std::make_shared<CountingClock>();
    zelm::sys::ScopedClock scoped(clock);
    const Folder folder = make_folder();
    if (folder.path.empty()) return 1;

    DialogShared shared;
    DialogEnvironment env;
    env.program_folder = folder.path;
    zelm::ui::HeadlessView view;
    CKestrunDlg dlg(shared, env);
    dlg.ApplyCommandLine(CommandLineTargets{});

    std::vector<double> lib_times, tool_times;
    std::map<uint32_t, unsigned> tool_waits;
    long peak_kb = -1;
    bool ok = true;
    std::thread driver([&] {
        ok = wait_for([&] { return dlg.m_DevicePresent.load() && dlg.IsReady() && shared.queue.Empty(); },
                      20000);
        for (int round = 0; ok && round < kRounds; ++round) {
            // The first round downloads through the tool first, so that its
            // peak memory is not hidden by pages the library's run left.
            double lib = round == 0 ? 0 : library_download(folder.wide);
            double tool = -1;
            std::atomic<bool> done{false};
            // The rescans that the camera's return starts are over first.
            std::this_thread::sleep_for(std::chrono::milliseconds(600));
            wait_for([&] { return dlg.IsReady() && shared.queue.Empty(); }, 10000);
            view.post([&] {
                // The connection the unattended download starts from.
                for (int i = 0; i < 20; ++i) {
                    dlg.OnBnClickedScan();
                    if (dlg.m_Handle.context != nullptr && dlg.m_LastResult.load() == 0) break;
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                }
                const long before = status_kb("VmRSS:");
                const bool peakKnown = round == 0 && reset_peak();
                clock->watch(std::this_thread::get_id());
                dlg.m_Settings.Set(option::CommandLineMode, true);
                const double start = now_ms();
                dlg.CheckAndStartDfuDownload();  // command-line mode: inline
                tool = now_ms() - start;
                dlg.m_Settings.Set(option::CommandLineMode, false);
                if (dlg.m_LastResult.load() != 0) tool = -1;
                if (round == 0) tool_waits = clock->sleeps();
                clock->watch({});
                if (peakKnown) peak_kb = status_kb("VmHWM:") - before;
                done = true;
            });
            ok = wait_for([&] { return done.load(); }, 60000);
            if (round == 0) lib = library_download(folder.wide);
            ok = ok && lib >= 0 && tool >= 0;
            lib_times.push_back(lib);
            tool_times.push_back(tool);
        }
        wait_for([&] { return dlg.IsReady() && shared.queue.Empty(); }, 5000);
        dlg.PostAction(kActionWriteResultAndEnd);
    });
    dlg.DoModal(view);
    driver.join();
    std::error_code ec;
    fs::remove_all(folder.path, ec);
    if (!ok) {
        std::fprintf(stderr, "tool_download: a download failed\n");
        return 1;
    }

    const double lib = *std::min_element(lib_times.begin(), lib_times.end());
    const double tool = *std::min_element(tool_times.begin(), tool_times.end());
    double waited = 0;
    for (const auto& [ms, n] : tool_waits) waited += static_cast<double>(ms) * n;
    const double ratio = (tool - waited) / lib;
    const double mib = kImageSize / 1048576.0;
    std::printf(
        "image: %.0f MiB into a run-time camera (detach, download, back to run-time), best of %d rounds\n",
        mib, kRounds);
    std::printf("%-58s %8.1f ms\n", "library: DFU_Download", lib);
    std::printf("%-58s %8.1f ms\n", "tool: unattended download (checks, body, result)", tool);
    std::printf("waits the tool prescribes beside the library's (first round):\n");
    for (const auto& [ms, n] : tool_waits) std::printf("  %5u ms x %u\n", ms, n);
    if (tool_waits.empty()) std::printf("  none (no erase, no rescan on this path)\n");
    std::printf("  total %.0f ms\n", waited);
    std::printf(
        "waits on both sides (the library's, inside DFU_Download): poll timeouts (0 here), the detach\n"
        "  wait (Delay=0 / detach_wait 0), the 1000 ms manifestation step, the re-probe pauses\n");
    std::printf("ratio (tool - its waits) / library: %.3f (target <= %.2f): %s\n", ratio, kRatioTarget,
                ratio <= kRatioTarget ? "met" : "missed");
    if (peak_kb >= 0) {
        const double peak_ratio = peak_kb * 1024.0 / kImageSize;
        std::printf(
            "peak memory of the tool's download (resident size it adds at most):\n"
            "  %.2f MiB = %.2f x the image (target <= %.1f): %s\n",
            peak_kb / 1024.0, peak_ratio, kMemoryTarget, peak_ratio <= kMemoryTarget ? "met" : "missed");
    } else {
        std::printf("peak memory of the tool's download: unknown (/proc/self/clear_refs not writable)\n");
    }
    return 0;
}

// The dialog shown with the Qt view (offscreen): the Download button's
// request runs on the worker and an operation thread while a 10 ms timer
// on the UI thread records how late it fires.
int stall() {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const Folder folder = make_folder();
    if (folder.path.empty()) return 1;
    static int argc = 1;
    static char name[] = "tool_download";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<zelm::ui::View> view = zelm::ui::create_qt_view(argc, argv);
    if (!view) return 1;
    DialogShared shared;
    DialogEnvironment env;
    env.program_folder = folder.path;
    CKestrunDlg dlg(shared, env);
    dlg.ApplyCommandLine(CommandLineTargets{});

    std::atomic<double> worst{0};
    std::atomic<bool> started{false}, ok{true};
    QTimer* timer = nullptr;
    std::thread driver([&] {
        ok = wait_for([&] { return dlg.m_DevicePresent.load() && dlg.IsReady() && shared.queue.Empty(); },
                      20000);
        if (ok) {
            view->post([&] {
                timer = new QTimer;
                timer->setTimerType(Qt::PreciseTimer);
                auto last = std::make_shared<double>(now_ms());
                QObject::connect(timer, &QTimer::timeout, [&worst, last] {
                    const double t = now_ms();
                    worst = std::max(worst.load(), t - *last - 10.0);
                    *last = t;
                });
                timer->start(10);
                dlg.OnBnClickedDownload();
                started = true;
            });
            ok = wait_for([&] { return started.load(); }, 5000) &&
                 wait_for(
                     [&] {
                         return dlg.IsReady() && shared.queue.Empty() &&
                                shared.queue.CurrentAction() == kActionPrintSummary;
                     },
                     60000) &&
                 dlg.m_DownloadResult.load() == 0;
        }
        view->post([&] {
            if (timer) timer->stop();
            delete timer;
            timer = nullptr;
        });
        dlg.PostAction(kActionWriteResultAndEnd);
    });
    dlg.DoModal(*view);
    driver.join();
    std::error_code ec;
    fs::remove_all(folder.path, ec);
    if (!ok) {
        std::fprintf(stderr, "tool_download: the dialog's download failed\n");
        return 1;
    }
    std::printf(
        "longest UI-thread stall during a dialog download (Qt view offscreen): %.1f ms (target < %.0f): %s\n",
        worst.load(), kStallTargetMs, worst.load() < kStallTargetMs ? "met" : "missed");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--measure") == 0) return measure();
    if (argc > 1 && std::strcmp(argv[1], "--stall") == 0) return stall();
    if (argc > 1) {
        std::fprintf(stderr, "usage: tool_download\n");
        return 2;
    }
    if (!sim::UsbBus::mock_environment()) return reexec_under_umockdev("tool_download", argc, argv);
    try {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        return host_camera(self.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tool_download: %s\n", e.what());
        return 1;
    }
}
