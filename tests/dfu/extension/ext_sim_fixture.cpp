/*
 * Sets up and tears down the simulated-camera fixture. SetUp captures messages and the log for
 * each test. TearDown resets every global a test may change: the log sink, the white list, the
 * loaded camera library and its path.
 */
#include "ext_sim_fixture.h"

#include "core/log.h"
#include "prepare/camera_library.h"
#include "prepare/white_list.h"

void ExtSim::SetUp() {
    SimCameraTest::SetUp();
    // The captured messages are kept outside the fixture and outlast each test, so they are
    // emptied before the handle starts feeding them.
    captured_messages().clear();
    handle_.message_callback = capture_message;
    handle_.options = 1;
    dfu_set_global_log_sink(capture_log);
}

void ExtSim::TearDown() {
    SimCameraTest::TearDown();
    dfu_set_global_log_sink(nullptr);
    dfu_set_white_list(0, nullptr, nullptr);
    UnloadCameraLibrary();
    dfu_set_camera_library_path(nullptr);
}

bool ExtSim::device_open() const {
    DfuInterface* dif = dfu_first_interface(handle_.context);
    return dif && dif->dev_handle;
}

sim::CameraConfig extension_camera() {
    sim::CameraConfig c = sim::CameraConfig::runtime_camera();
    c.extension_codes = {0x80, 0xC0, 0xC1};
    c.dfu.functional.wTransferSize = 4096;
    c.detach_in_dfu_returns_to_runtime = true;
    return c;
}
