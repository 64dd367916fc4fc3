// Simulated cameras driven through the library's public header only: a
// DFU_Handle with its log captured, firmware files in a private folder, and
// the camera's flash and request log to check what the exports did.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/firmware_files.h"
#include "support/sim_camera_test.h"
#include "support/temp_folder.h"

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

class ExportsSim : public SimCameraTest {
protected:
    void SetUp() override;

    // A file in this test's own folder.
    std::filesystem::path write_file(const std::string& name, const Bytes& bytes) const;
    std::filesystem::path file_path(const std::string& name) const { return dir_ / name; }

    zelm::test::TempFolder folder_{"exports-test"};
    const std::filesystem::path dir_ = folder_.path();
};

// A run-time camera with 4096-byte transfers whose DFU_DETACH in DFU mode
// takes it back to run-time mode (the way back of cameras with the vendor
// extension).
sim::CameraConfig runtime_camera();

Bytes flash_bytes(sim::Camera& camera, uint32_t offset, uint32_t n);
uint16_t runtime_release(sim::Camera& camera);
