// Simulated cameras on a bus, a DFU_Handle with its log and messages
// captured and virtual time, for the extension and parameter-sector tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "support/camera_dll_path.h"
#include "support/sim_camera_test.h"
#include "system/system.h"

class ExtSim : public SimCameraTest {
protected:
    void SetUp() override;
    void TearDown() override;

    static std::vector<std::string> messages() { return captured_messages().lines(); }

    // The open device handle of the context's first interface, if any.
    bool device_open() const;

    std::shared_ptr<zelm::sys::ManualClock> clock_ = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped_{clock_};
};

// A run-time camera with every vendor extension code (handshake 0x80, the
// message FIFO 0xC0, the symbol selector 0xC1), 4096-byte transfers, and
// DFU_DETACH in DFU mode taking it back to run-time mode.
sim::CameraConfig extension_camera();
