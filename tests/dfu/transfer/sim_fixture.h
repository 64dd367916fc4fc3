// A simulated DFU-mode camera with its DFU interface open, virtual time, and
// the library's log lines and progress reports captured.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "sim/camera.h"
#include "sim/usb_bus.h"
#include "support/captured_lines.h"
#include "support/firmware_files.h"
#include "system/system.h"
#include "system/unique_fd.h"
#include "usb/dfu_requests.h"
#include "zelm_dfu.h"

// The block size the loops are run with, and their requests as the request
// log matches them.
constexpr int kXfer = 1024;
const sim::Match kDnload = sim::Match::request(0x21, DFU_DNLOAD);
const sim::Match kUpload = sim::Match::request(0xA1, DFU_UPLOAD);
const sim::Match kGetStatus = sim::Match::request(0xA1, DFU_GETSTATUS);

struct ProgressCall {
    std::string operation;
    int64_t done = 0;
    int64_t total = 0;
};

class TransferSim : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Attaches the camera on a port of its own, finds it and opens and claims
    // its DFU interface (alternate setting `alt`). Clears the request log.
    sim::Camera& open(sim::CameraConfig config, uint8_t alt = 0);
    DfuInterface& dif();
    sim::UsbDevice& device() { return *device_; }

    static bool logged(const std::string& text) { return captured_log().contains(text); }
    static std::vector<ProgressCall> progress();

    // Temporary file for uploads.
    int temp_fd();
    std::vector<uint8_t> temp_contents();

    std::shared_ptr<zelm::sys::ManualClock> clock_ = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped_{clock_};
    sim::UsbBus bus_;
    DFU_Handle handle_{};

private:
    sim::UsbDevice* device_ = nullptr;
    uint8_t next_port_ = 1;
    std::string temp_path_;
    zelm::sys::UniqueFd temp_fd_;
};
