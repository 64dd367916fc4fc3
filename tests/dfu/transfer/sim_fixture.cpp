/*
 * Runs the TransferSim fixture around each transfer test. SetUp routes the library's log lines and
 * progress reports into captures. open attaches a DFU-mode camera on a fresh port, initializes the
 * handle for it, keeps only the wanted alternate setting, opens and claims it, then empties the
 * captures so a test sees only its own traffic. temp_fd hands out an upload file that replaces any
 * earlier one. TearDown finalizes the handle and deletes that file.
 */
#include "sim_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "core/log.h"

namespace {

std::mutex g_mutex;
std::vector<ProgressCall> g_progress;

// capture_progress receives no context, so reports go to a global list under g_mutex, which
// progress() copies out; the first argument is ignored.
void capture_progress(uint32_t, const char* operation, int64_t done, int64_t total) {
    std::lock_guard lock(g_mutex);
    g_progress.push_back({operation, done, total});
}

}  // namespace

void TransferSim::SetUp() {
    captured_log().clear();
    {
        std::lock_guard lock(g_mutex);
        g_progress.clear();
    }
    handle_.log_callback = capture_log;
    handle_.progress_callback = capture_progress;
    dfu_set_global_log_sink(capture_log);
}

void TransferSim::TearDown() {
    DFU_Finalize(&handle_);
    dfu_set_global_log_sink(nullptr);
    temp_fd_.reset();
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
}

sim::Camera& TransferSim::open(sim::CameraConfig config, uint8_t alt) {
    config.start_in_dfu = true;
    auto camera = std::make_shared<sim::Camera>(std::move(config));
    // next_port_ rises with every open, so each camera in a test gets its own path such as 1-1,
    // 1-2.
    const uint8_t port = next_port_++;
    device_ = &bus_.attach(camera, {1, {port}});
    const std::string path = "1-" + std::to_string(port);
    if (DFU_Initialize(&handle_, 0, 0, 0, path.c_str()) != 0) throw std::runtime_error("no device");
    // DFU_Initialize finds every alternate setting; keep the wanted one first.
    auto& list = handle_.context->interfaces;
    // Only the interface with the requested alternate setting stays, so dif() returns it.
    list.remove_if([alt](const DfuInterface& d) { return d.altsetting != alt; });
    DfuInterface& d = dif();
    if (usb_open(d.dev.get(), d.dev_handle) != 0) throw std::runtime_error("cannot open");
    libusb_claim_interface(d.dev_handle.get(), d.interface);
    if (alt != 0) libusb_set_interface_alt_setting(d.dev_handle.get(), d.interface, alt);
    // The request log and captures are emptied after the opening traffic, so tests count only the
    // requests they cause.
    device_->clear_log();
    captured_log().clear();
    {
        std::lock_guard lock(g_mutex);
        g_progress.clear();
    }
    return *camera;
}

DfuInterface& TransferSim::dif() {
    DfuInterface* d = dfu_first_interface(handle_.context);
    if (!d) throw std::runtime_error("no interface found");
    return *d;
}

std::vector<ProgressCall> TransferSim::progress() {
    std::lock_guard lock(g_mutex);
    return g_progress;
}

int TransferSim::temp_fd() {
    temp_fd_.reset();
    if (!temp_path_.empty()) ::unlink(temp_path_.c_str());
    // mkstemp replaces the XXXXXX in tmpl in place, so tmpl then names the created file and is
    // kept for deletion and temp_contents.
    std::string tmpl = zelm::sys::temp_dir() / "xfer-XXXXXX";
    temp_fd_.reset(::mkstemp(tmpl.data()));
    temp_path_ = tmpl;
    return temp_fd_.get();
}

std::vector<uint8_t> TransferSim::temp_contents() {
    std::ifstream in(temp_path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
