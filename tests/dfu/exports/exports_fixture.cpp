/*
 * Supports the exports tests: a static initialiser sets ZELM_VIRTUAL_TIME before any test runs,
 * SetUp asserts that it ran and that the temp folder has a path, write_file puts bytes in that
 * folder, and the free helpers configure a camera or read its flash and run-time release through
 * with_state.
 */
#include "exports_fixture.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

// The library keeps its own process clock: virtual time from its first use,
// so detach waits and retries take no real time.
const bool g_virtual_time = [] {
    setenv("ZELM_VIRTUAL_TIME", "1", 1);
    return true;
}();

}  // namespace

void ExportsSim::SetUp() {
    ASSERT_TRUE(g_virtual_time);
    SimCameraTest::SetUp();
    ASSERT_FALSE(dir_.empty());
}

std::filesystem::path ExportsSim::write_file(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p;
}

sim::CameraConfig runtime_camera() {
    sim::CameraConfig c = sim::CameraConfig::runtime_camera();
    c.dfu.functional.wTransferSize = 4096;
    c.detach_in_dfu_returns_to_runtime = true;
    return c;
}

Bytes flash_bytes(sim::Camera& camera, uint32_t offset, uint32_t n) {
    // A range the flash cannot read comes back as an empty vector, so the test's comparison fails
    // instead of throwing.
    return camera.with_state([&](sim::CameraState& s) { return s.flash.read(offset, n).value_or(Bytes{}); });
}

uint16_t runtime_release(sim::Camera& camera) {
    return camera.with_state([](sim::CameraState& s) { return s.config.runtime.bcdDevice; });
}
