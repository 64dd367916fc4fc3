/*
 * Implements the simulated-camera fixture. SetUp clears the shared log and routes the handle's log
 * callback into it. TearDown prints that log only on failure, then finalizes the handle. Each
 * attached camera gets the next port on bus 1, and its path "1-N" is what DFU_Initialize opens.
 */
#include "support/sim_camera_test.h"

#include <memory>
#include <stdexcept>

void SimCameraTest::SetUp() {
    captured_log().clear();
    handle_.log_callback = capture_log;
}

void SimCameraTest::TearDown() {
    if (HasFailure()) print_captured_log();
    DFU_Finalize(&handle_);
}

SimCameraTest::Attached SimCameraTest::attach(sim::CameraConfig config) {
    auto camera = std::make_shared<sim::Camera>(std::move(config));
    // Ports start at 1 and grow by one per attach, so the first camera is "1-1", the second "1-2".
    const uint8_t port = next_port_++;
    sim::UsbDevice& device = bus_.attach(camera, {1, {port}});
    return {*camera, device, "1-" + std::to_string(port)};
}

SimCameraTest::Attached SimCameraTest::attach_and_init(sim::CameraConfig config) {
    Attached a = attach(std::move(config));
    const int r = DFU_Initialize(&handle_, 0, 0, 0, a.path.c_str());
    if (r != 0) throw std::runtime_error("DFU_Initialize: " + std::to_string(r));
    // Clearing here means the request counts a test takes cover only what happens after
    // initialization.
    a.device.clear_log();
    return a;
}

size_t count_requests(const sim::UsbDevice& device, uint8_t type, uint8_t request) {
    return device.log().count(sim::Match::request(type, request));
}

size_t out_bytes(const sim::UsbDevice& device, uint8_t type, uint8_t request) {
    size_t n = 0;
    // Sums the OUT payload lengths of every matching control request; the result is 0 when none
    // match.
    for (const auto& c : device.log().controls(sim::Match::request(type, request))) n += c.out.size();
    return n;
}
