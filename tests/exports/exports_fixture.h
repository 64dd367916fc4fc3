// Simulated cameras driven through the library's public header only: a
// DFU_Handle with its log captured, firmware files in a private folder, and
// the camera's flash and request log to check what the exports did.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "zelm_dfu.h"

using Bytes = std::vector<uint8_t>;

// DFU_Handle is packed: read its fields by value, never bind references to them.
template <class T>
T field(T value) {
    return value;
}

constexpr uint8_t kDfuOut = 0x21;
constexpr uint8_t kDfuIn = 0xA1;
constexpr uint8_t kDetach = 0;
constexpr uint8_t kDnload = 1;
constexpr uint8_t kUpload = 2;

class ExportsSim : public ::testing::Test {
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
    // Attaches and opens a context on it; the request log starts empty.
    Attached attach_and_init(sim::CameraConfig config);

    // A file in this test's own folder.
    std::filesystem::path write_file(const std::string& name, const Bytes& bytes) const;
    std::filesystem::path file_path(const std::string& name) const { return dir_ / name; }

    static bool logged(const std::string& text);

    sim::UsbBus bus_;
    DFU_Handle handle_{};
    std::filesystem::path dir_;

private:
    uint8_t next_port_ = 1;
};

// A run-time camera with 4096-byte transfers whose DFU_DETACH in DFU mode
// takes it back to run-time mode (the way back of cameras with the vendor
// extension).
sim::CameraConfig runtime_camera();

// A firmware image the simulated camera recognises: "SIMF", the release
// (little-endian), then `payload` pattern bytes.
Bytes firmware_image(uint16_t release, size_t payload, uint8_t seed = 3);

// image followed by a DFU suffix with these ids and a valid CRC.
Bytes with_suffix(Bytes image, uint16_t vendor, uint16_t product, uint16_t bcd_device = 0x0100);

// The suffix's CRC: reflected CRC-32 from 0xFFFFFFFF without final inversion.
uint32_t dfu_suffix_crc(const uint8_t* data, size_t n);

Bytes flash_bytes(sim::Camera& camera, uint32_t offset, uint32_t n);
uint16_t runtime_release(sim::Camera& camera);

// Control requests with this bmRequestType and bRequest, and their OUT bytes.
size_t count_requests(const sim::UsbDevice& device, uint8_t type, uint8_t request);
size_t out_bytes(const sim::UsbDevice& device, uint8_t type, uint8_t request);
