// The library-wide CFU state: the wanted ids, the HID usage table and the
// devices found by the last enumeration.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "hid/hid.h"

// One report of the update protocol: its report id (read from the device's
// value capabilities), usage, report length without the id byte and type.
struct CfuUsageEntry {
    uint8_t report_id = 0;
    uint16_t usage = 0;
    uint16_t report_length = 0;
    zelm::hid::ReportType type = zelm::hid::ReportType::input;
};

inline constexpr uint16_t kCfuUsagePage = 0xFA00;
inline constexpr uint16_t kCfuCollectionUsage = 0xF5;

struct CfuIds {
    uint16_t vendor_id = 0;   // 0 = any device
    uint16_t product_id = 0;  // 0 = any product of the vendor
    uint16_t usage_page = kCfuUsagePage;
    uint16_t usage = kCfuCollectionUsage;  // 0 accepts any top-level usage
    CfuUsageEntry version{0, 0x42, 60, zelm::hid::ReportType::feature};
    CfuUsageEntry offer_response{0, 0x1A, 16, zelm::hid::ReportType::input};
    CfuUsageEntry content_response{0, 0x26, 16, zelm::hid::ReportType::input};
    CfuUsageEntry offer{0, 0x1E, 16, zelm::hid::ReportType::output};
    CfuUsageEntry content{0, 0x31, 60, zelm::hid::ReportType::output};
};

// The first bytes of a device's version feature report: id, header (u32),
// firmware version (4 bytes), property word (u32).
inline constexpr size_t kCfuVersionReportBytes = 13;

struct CfuDeviceRecord {
    uint16_t vendor_id = 0;
    uint16_t product_id = 0;
    std::wstring path;
};

struct CfuVersionRecord {
    std::wstring path;
    std::array<uint8_t, kCfuVersionReportBytes> report{};
};

struct CfuState {
    std::mutex mutex;  // guards everything below
    CfuIds ids;
    std::vector<CfuDeviceRecord> devices;
    std::vector<CfuVersionRecord> versions;
};

// The process-wide state, created cleared on the first call.
CfuState* GetCfuState();

// Stores the ids and resets the usage table to its defaults.
void SetCfuDeviceIds(uint16_t vendor_id, uint16_t product_id);

// Rebuilds both device vectors from the HID interfaces present; 0 (S_OK).
uint32_t EnumerateCfuDevices();

// Opens one HID interface and checks that it is a CFU device of the wanted
// ids; copies the first bytes of its version report. 0 on success;
// 0x80070490 when the ids or the collection do not match or the version
// report cannot be read; 0x80070000 | errno when it cannot be opened.
uint32_t OpenCfuDevice(const zelm::hid::DeviceInfo& device,
                       std::array<uint8_t, kCfuVersionReportBytes>& version, CfuIds& ids);

inline constexpr uint32_t kCfuNotFound = 0x80070490;
inline constexpr uint32_t kCfuFail = 0x80004005;
inline constexpr uint32_t kCfuOutOfMemory = 0x8007000E;
