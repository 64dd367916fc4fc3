// The camera maker's USB vendor id: the one place it is written. The update
// library's id tables, the tool's device search and the simulated camera of
// the tests use this name.
#pragma once

#include <cstdint>

constexpr uint16_t kMakerVendorId = 0x2FE3;
