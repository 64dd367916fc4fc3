// simcam: attaches simulated cameras to a simulated USB bus and runs a
// command with them attached; exits with the command's status.
//
//   simcam [--cameras N] [--dfu] [--vid 0xVVVV] [--pid 0xPPPP] [--ic-type 0xTT]
//          [--wait-reset] [--poll-ms MS] [--manifest-polls N] [--upload-ms MS]
//          [--stall-upload N] -- command [args...]
//
// Re-executes itself under umockdev-wrapper when the umockdev preload
// library is not active. Camera i (from 0) sits on bus 1 + i / 100, port
// 1 + i % 100, with serial "SIM" and four digits of i + 1. --ic-type sets
// the chip type that the camera library's "get_ic_type" answers (0x6F: a
// chip whose flash the tool dumps and erases through the camera library).
// --wait-reset starts each camera in DFU mode in dfuMANIFEST-WAIT-RESET.
// Pace of DFU-mode downloads: --poll-ms keeps every block busy for one
// GETSTATUS that asks for a wait of MS; --manifest-polls N keeps the
// manifestation going for N GETSTATUS answers. Uploads: --upload-ms answers
// each UPLOAD after MS of real time; --stall-upload N stalls the N-th UPLOAD.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "sim/camera.h"
#include "sim/faults.h"
#include "sim/usb_bus.h"

extern char** environ;

namespace {

constexpr int kPerBus = 100;
constexpr int kMaxCameras = 1000;
constexpr unsigned long kMaxPollMs = 0xFFFFFF;  // bwPollTimeout has 24 bits
constexpr uint8_t kDfuIn = 0xA1, kDfuUpload = 2;

void usage() {
    std::fprintf(
        stderr,
        "usage: simcam [--cameras N] [--dfu] [--vid 0xVVVV] [--pid 0xPPPP] [--ic-type 0xTT] [--wait-reset]\n"
        "              [--poll-ms MS] [--manifest-polls N] [--upload-ms MS] [--stall-upload N]\n"
        "              -- command [args...]\n");
}

bool parse_number(const char* text, unsigned long max, unsigned long& out) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long v = std::strtoul(text, &end, 0);
    if (errno || *end || v > max) return false;
    out = v;
    return true;
}

// Runs this program again under umockdev-wrapper.
int reexec_wrapped(int argc, char** argv) {
    if (std::getenv("SIMCAM_WRAPPED")) {
        std::fprintf(stderr, "simcam: umockdev preload library not active under %s\n", UMOCKDEV_WRAPPER);
        return 127;
    }
    setenv("SIMCAM_WRAPPED", "1", 1);
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        std::perror("simcam: /proc/self/exe");
        return 127;
    }
    self[n] = '\0';
    std::vector<char*> args;
    std::string wrapper = UMOCKDEV_WRAPPER;
    args.push_back(wrapper.data());
    args.push_back(self);
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(wrapper.c_str(), args.data());
    std::fprintf(stderr, "simcam: cannot run %s: %s\n", wrapper.c_str(), std::strerror(errno));
    return 127;
}

volatile sig_atomic_t g_child = 0;

void forward_signal(int sig) {
    if (g_child > 0) kill(static_cast<pid_t>(g_child), sig);
}

int run(char** command) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction forward {};
    forward.sa_handler = forward_signal;
    struct sigaction old_int {
    }, old_quit{}, old_term{};
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);
    sigaction(SIGTERM, &forward, &old_term);

    pid_t pid = 0;
    const int err = posix_spawnp(&pid, command[0], nullptr, nullptr, command, environ);
    int code = 127;
    if (err != 0) {
        std::fprintf(stderr, "simcam: cannot run %s: %s\n", command[0], std::strerror(err));
    } else {
        g_child = pid;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        g_child = 0;
        if (WIFEXITED(status))
            code = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            code = 128 + WTERMSIG(status);
    }
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    unsigned long cameras = 1, vid = 0, pid = 0, ic_type = 0, poll_ms = 0, manifest_polls = 0;
    unsigned long upload_ms = 0, stall_upload = 0;
    bool dfu = false, wait_reset = false, have_vid = false, have_pid = false, have_ic_type = false;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--dfu") {
            dfu = true;
        } else if (a == "--wait-reset") {
            dfu = wait_reset = true;
        } else if (a == "--poll-ms" && i + 1 < argc) {
            if (!parse_number(argv[++i], kMaxPollMs, poll_ms)) return usage(), 2;
        } else if (a == "--manifest-polls" && i + 1 < argc) {
            if (!parse_number(argv[++i], UINT32_MAX - 1, manifest_polls)) return usage(), 2;
        } else if (a == "--upload-ms" && i + 1 < argc) {
            if (!parse_number(argv[++i], kMaxPollMs, upload_ms)) return usage(), 2;
        } else if (a == "--stall-upload" && i + 1 < argc) {
            if (!parse_number(argv[++i], UINT32_MAX, stall_upload) || stall_upload == 0) return usage(), 2;
        } else if (a == "--cameras" && i + 1 < argc) {
            if (!parse_number(argv[++i], kMaxCameras, cameras)) return usage(), 2;
        } else if (a == "--vid" && i + 1 < argc) {
            if (!parse_number(argv[++i], 0xFFFF, vid)) return usage(), 2;
            have_vid = true;
        } else if (a == "--pid" && i + 1 < argc) {
            if (!parse_number(argv[++i], 0xFFFF, pid)) return usage(), 2;
            have_pid = true;
        } else if (a == "--ic-type" && i + 1 < argc) {
            if (!parse_number(argv[++i], 0xFF, ic_type)) return usage(), 2;
            have_ic_type = true;
        } else if (a == "-h" || a == "--help") {
            usage();
            return 0;
        } else {
            usage();
            return 2;
        }
    }
    if (i >= argc) {
        usage();
        return 2;
    }
    if (!sim::UsbBus::mock_environment()) return reexec_wrapped(argc, argv);

    try {
        sim::UsbBus bus;
        for (unsigned long n = 0; n < cameras; ++n) {
            sim::CameraConfig cfg =
                dfu ? sim::CameraConfig::dfu_camera() : sim::CameraConfig::runtime_camera();
            cfg.start_waiting_for_reset = wait_reset;
            sim::Personality& p = dfu ? cfg.dfu : cfg.runtime;
            if (have_vid) p.vid = static_cast<uint16_t>(vid);
            if (have_pid) p.pid = static_cast<uint16_t>(pid);
            char serial[32];
            std::snprintf(serial, sizeof serial, "SIM%04lu", n + 1);
            cfg.serial = serial;
            const auto bus_number = static_cast<uint8_t>(1 + n / kPerBus);
            const auto port = static_cast<uint8_t>(1 + n % kPerBus);
            auto camera = std::make_shared<sim::Camera>(cfg);
            camera->with_state([&](sim::CameraState& s) {
                if (have_ic_type) s.xu.ic_type = static_cast<uint8_t>(ic_type);
                if (poll_ms != 0) {
                    s.dfu.busy_polls = 1;
                    s.dfu.poll_timeout_ms = static_cast<uint32_t>(poll_ms);
                }
                s.dfu.manifest_polls = static_cast<uint32_t>(manifest_polls);
            });
            sim::UsbDevice& device = bus.attach(camera, sim::PortPath{bus_number, {port}});
            const sim::Match upload = sim::Match::request(kDfuIn, kDfuUpload);
            if (stall_upload != 0)
                device.inject(
                    sim::FaultRule::at(upload, sim::fault::stall(), static_cast<unsigned>(stall_upload)));
            if (upload_ms != 0)
                device.inject(sim::FaultRule::at(
                    upload,
                    [upload_ms](const sim::ControlRequest&, const sim::PassOn& pass_on) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(upload_ms));
                        return pass_on();
                    },
                    1, 0));
        }
        return run(argv + i);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "simcam: %s\n", e.what());
        return 127;
    }
}
