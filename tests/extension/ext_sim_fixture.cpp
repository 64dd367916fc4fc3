/*
 * Test fixture for the extension tests: simulated cameras on their own bus ports and one
 * DFU_Handle whose log and message callbacks, plus the library-wide log sink, feed shared lists
 * guarded by one mutex. TearDown finalizes the handle, then resets the global sink, white list and
 * camera library so the next test starts from defaults.
 */
#include "ext_sim_fixture.h"

#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "camera_library.h"
#include "log.h"
#include "message_polling.h"
#include "white_list.h"

namespace {

std::mutex g_mutex;
std::vector<std::string> g_log;
// Lines from the handle's message callback, kept apart from log lines and returned by messages().
std::vector<std::string> g_messages;

void capture_log(const char* line) {
    std::lock_guard lock(g_mutex);
    g_log.emplace_back(line);
}

void capture_message(const char* line) {
    std::lock_guard lock(g_mutex);
    g_messages.emplace_back(line);
}

}  // namespace

void ExtSim::SetUp() {
    {
        std::lock_guard lock(g_mutex);
        g_log.clear();
        g_messages.clear();
    }
    handle_.log_callback = capture_log;
    handle_.message_callback = capture_message;
    handle_.options = 1;
    // The global sink also feeds g_log, so logged() sees lines emitted outside the handle.
    dfu_set_global_log_sink(capture_log);
}

void ExtSim::TearDown() {
    if (HasFailure()) {
        std::lock_guard lock(g_mutex);
        for (const auto& line : g_log) std::fprintf(stderr, "  log: %s", line.c_str());
    }
    // Finalized before the library-wide settings are reset.
    DFU_Finalize(&handle_);
    dfu_set_global_log_sink(nullptr);
    dfu_set_white_list(0, nullptr, nullptr);
    UnloadCameraLibrary();
    dfu_set_camera_library_path(nullptr);
}

ExtSim::Attached ExtSim::attach(sim::CameraConfig config) {
    auto camera = std::make_shared<sim::Camera>(std::move(config));
    const uint8_t port = next_port_++;
    sim::UsbDevice& device = bus_.attach(camera, {1, {port}});
    return {*camera, device, "1-" + std::to_string(port)};
}

ExtSim::Attached ExtSim::attach_and_init(sim::CameraConfig config) {
    Attached a = attach(std::move(config));
    const int r = DFU_Initialize(&handle_, 0, 0, 0, a.path.c_str());
    if (r != 0) throw std::runtime_error("DFU_Initialize: " + std::to_string(r));
    a.device.clear_log();
    return a;
}

bool ExtSim::logged(const std::string& text) {
    std::lock_guard lock(g_mutex);
    for (const auto& line : g_log)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> ExtSim::messages() {
    std::lock_guard lock(g_mutex);
    // Returns a copy taken under the lock.
    return g_messages;
}

bool ExtSim::device_open() const {
    DfuInterface* dif = dfu_first_interface(handle_.context);
    // False when the context has no interface or its first interface has no open handle.
    return dif && dif->dev_handle;
}

sim::CameraConfig extension_camera() {
    sim::CameraConfig c = sim::CameraConfig::runtime_camera();
    c.extension_codes = {0x80, 0xC0, 0xC1};
    c.dfu.functional.wTransferSize = 4096;
    c.detach_in_dfu_returns_to_runtime = true;
    return c;
}

const wchar_t* camera_dll_path() {
    // Static, so the returned pointer stays valid for the whole process; each char is widened on
    // its own.
    static const std::string narrow = ZELM_CAMERA_DLL;
    static const std::wstring wide(narrow.begin(), narrow.end());
    return wide.c_str();
}

size_t count_requests(const sim::UsbDevice& device, uint8_t type, uint8_t request) {
    return device.log().controls(sim::Match::request(type, request)).size();
}

size_t out_bytes(const sim::UsbDevice& device, uint8_t type, uint8_t request) {
    size_t n = 0;
    for (const auto& c : device.log().controls(sim::Match::request(type, request))) n += c.out.size();
    return n;
}
