// Listing CFU devices: every HID interface whose ids, CFU top-level
// collection (any of the node's collections) and version feature report fit.
#include <cerrno>

#include "cfu/cfu_hid.h"
#include "cfu/cfu_reports.h"
#include "cfu/cfu_state.h"
#include "system/utf.h"
#include "utilities.h"

uint32_t OpenCfuDevice(const zelm::hid::DeviceInfo& device,
                       std::array<uint8_t, kCfuVersionReportBytes>& version, CfuIds& ids) {
    // Ids come numerically from the HID layer, never from the path text.
    if (ids.vendor_id != 0) {
        if (device.vendor_id != ids.vendor_id) return kCfuNotFound;
        if (ids.product_id != 0 && device.product_id != ids.product_id) return kCfuNotFound;
    }

    HidDeviceRecord record;
    int error = 0;
    if (!OpenHidDevice(record, device.path, {ids.usage_page, ids.usage}, error)) {
        DebugPrintf("INVALID_HANDLE_VALUE %s", device.path.c_str());
        return 0x80070000u | static_cast<uint32_t>(error & 0xFFFF);
    }
    int parse_error = 0;
    const auto node = record.device->report_descriptor_info(parse_error);
    if (!node) {
        DebugPrintf("HidP_GetCaps status = %d, %s", parse_error, GetLastErrorText(parse_error).c_str());
        return kCfuNotFound;
    }
    // The node covers every top-level collection of the interface: the CFU
    // collection may be any of them, and only its own caps count.
    record.preparsed = node->top_level_collection(ids.usage_page, ids.usage);
    if (!record.preparsed) return kCfuNotFound;
    record.caps = record.preparsed->caps;

    std::array<uint8_t, 1024> report{};
    uint32_t length = 0;
    if (!GetHidCaps(record, ids.version) ||
        !GetFeatureReport(record, ids.usage_page, ids.version.usage, report, length))
        return kCfuNotFound;
    if (length < kCfuVersionReportBytes) {
        DebugPrintf("Expected report length of %zu and got %u\n", kCfuVersionReportBytes, length);
        return kCfuNotFound;
    }
    std::copy_n(report.begin(), kCfuVersionReportBytes, version.begin());
    return 0;
}

uint32_t EnumerateCfuDevices() {
    CfuState* state = GetCfuState();
    std::lock_guard lock(state->mutex);
    state->devices.clear();
    state->versions.clear();

    for (const auto& device : zelm::hid::enumerate()) {
        CfuIds ids = state->ids;
        CfuVersionRecord version;
        if (OpenCfuDevice(device, version.report, ids) != 0) continue;
        version.path = zelm::sys::utf8_to_wide(device.path);
        const CfuVersionFields v = DecodeCfuVersionReport(version.report);
        DebugPrintf("Found device %d:\nHeader 0x%08X\nFwVersion %d.%d.%d\nProperty 0x%08X\nfrom device %s\n",
                    static_cast<int>(state->versions.size()), v.header, v.major, v.minor, v.build, v.property,
                    device.path.c_str());
        state->versions.push_back(std::move(version));
        state->devices.push_back({device.vendor_id, device.product_id, zelm::sys::utf8_to_wide(device.path)});
    }
    return 0;
}
