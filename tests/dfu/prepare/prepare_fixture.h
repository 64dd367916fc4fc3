// Simulated cameras on a bus, a DFU_Handle with its log captured, virtual
// time, and firmware files made for the tests.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/context.h"
#include "support/camera_dll_path.h"
#include "support/firmware_files.h"
#include "support/sim_camera_test.h"
#include "system/system.h"

class PrepareSim : public SimCameraTest {
protected:
    void SetUp() override;
    void TearDown() override;

    std::shared_ptr<zelm::sys::ManualClock> clock_ = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped_{clock_};
};

// A DfuSe file (without suffix): one target for alternate setting 0 with
// one element of data at address.
std::vector<uint8_t> dfuse_file(uint32_t address, const std::vector<uint8_t>& data);

// Loads a complete file (suffix required) as the context's file.
void load_into_context(DFU_Handle& handle, const std::vector<uint8_t>& file);
