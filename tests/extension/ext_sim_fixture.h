// Simulated cameras on a bus, a DFU_Handle with its log captured and
// virtual time, for the extension and parameter-sector tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "context.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "system/system.h"
#include "zelm_dfu.h"

class ExtSim : public ::testing::Test {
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
    // Attaches and opens a context on it (run-time devices accepted); the
    // device's request log starts empty.
    Attached attach_and_init(sim::CameraConfig config);

    static bool logged(const std::string& text);
    static std::vector<std::string> messages();

    // The open device handle of the context's first interface, if any.
    bool device_open() const;

    std::shared_ptr<zelm::sys::ManualClock> clock_ = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped_{clock_};
    sim::UsbBus bus_;
    DFU_Handle handle_{};

private:
    uint8_t next_port_ = 1;
};

// A run-time camera with every vendor extension code (handshake 0x80, the
// message FIFO 0xC0, the symbol selector 0xC1), 4096-byte transfers, and
// DFU_DETACH in DFU mode taking it back to run-time mode.
sim::CameraConfig extension_camera();

// The built QuorvaneCamera.dll as a wide path.
const wchar_t* camera_dll_path();

// Control requests in the device's log with this bmRequestType and bRequest,
// and the OUT bytes they carried.
size_t count_requests(const sim::UsbDevice& device, uint8_t type, uint8_t request);
size_t out_bytes(const sim::UsbDevice& device, uint8_t type, uint8_t request);
