// Simulated cameras on a bus, a DFU_Handle with its log captured, virtual
// time, and firmware files made for the tests.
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

class PrepareSim : public ::testing::Test {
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
    // Attaches and opens a context on it (handle_); fails the test otherwise.
    Attached attach_and_init(sim::CameraConfig config);

    static bool logged(const std::string& text);
    static std::vector<std::string> log_lines();

    std::shared_ptr<zelm::sys::ManualClock> clock_ = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped_{clock_};
    sim::UsbBus bus_;
    DFU_Handle handle_{};

private:
    uint8_t next_port_ = 1;
};

// The built QuorvaneCamera.dll as a wide path (kept for the process).
const wchar_t* camera_dll_path();

// bytes[i] = i * 7 + seed
std::vector<uint8_t> pattern(size_t n, uint8_t seed = 3);

// A firmware image the simulated camera recognises: "SIMF", the release
// (little-endian), then `payload` pattern bytes.
std::vector<uint8_t> firmware_image(uint16_t release, size_t payload, uint8_t seed = 3);

// image followed by a DFU suffix with these ids and a valid CRC.
std::vector<uint8_t> with_suffix(std::vector<uint8_t> image, uint16_t vendor, uint16_t product,
                                 uint16_t bcd_device = 0x0100, uint16_t bcd_dfu = 0x0100);

// A DfuSe file (without suffix): one target for alternate setting 0 with
// one element of data at address.
std::vector<uint8_t> dfuse_file(uint32_t address, const std::vector<uint8_t>& data);

// Loads a complete file (suffix required) as the context's file.
void load_into_context(DFU_Handle& handle, const std::vector<uint8_t>& file);

// The control requests in the log with this bmRequestType and bRequest.
size_t count_requests(const sim::UsbDevice& device, uint8_t type, uint8_t request);
