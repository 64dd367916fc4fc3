// The fixture of the tests that drive simulated cameras: a simulated bus on
// which each camera gets a port of its own, and a DFU_Handle whose log is
// captured (printed when the test fails) and which is finalized after the
// test.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "support/captured_lines.h"
#include "zelm_dfu.h"

class SimCameraTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    struct Attached {
        sim::Camera& camera;
        sim::UsbDevice& device;
        std::string path;  // port path, for DFU_Initialize
    };
    // Attaches the camera on a port of its own.
    Attached attach(sim::CameraConfig config);
    // Attaches and opens a context on it (run-time devices accepted); throws
    // when DFU_Initialize fails. The device's request log starts empty.
    Attached attach_and_init(sim::CameraConfig config);

    static bool logged(const std::string& text) { return captured_log().contains(text); }

    sim::UsbBus bus_;
    DFU_Handle handle_{};

private:
    uint8_t next_port_ = 1;
};

// Control requests in the device's log with this bmRequestType and bRequest,
// and the OUT bytes they carried.
size_t count_requests(const sim::UsbDevice& device, uint8_t type, uint8_t request);
size_t out_bytes(const sim::UsbDevice& device, uint8_t type, uint8_t request);
