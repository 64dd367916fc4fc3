// The package rules the download applies before it writes the image: the
// cross-flash passes over the white list and the erase-rule pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "package/package_resources.h"

namespace tarnwick {

// The identity that the rules compare: a device as found, or a firmware
// file.
struct RuleIds {
    uint16_t vid = 0, pid = 0, bcd = 0;
    uint32_t sub = 0;
};

// The four passes over the white list's record pairs (source: the device
// as found, destination: the firmware file), each over all records by
// itself, so the four hits may come from different records. With no
// records the BCD and SUB passes count as hit, VID and PID do not.
struct CrossFlashHits {
    bool vid = false, pid = false, bcd = false, sub = false;
    bool all() const { return vid && pid && bcd && sub; }
};
CrossFlashHits CrossFlashPasses(const PackageResources& package, const RuleIds& device, const RuleIds& file);

// The first erase rule whose VID and PID equal the device's and whose BCD
// and SUB conditions hold (ConditionCode, device value on the left); its
// index, or nullopt.
std::optional<size_t> FirstMatchingEraseRule(const PackageResources& package, const RuleIds& device);

}  // namespace tarnwick
