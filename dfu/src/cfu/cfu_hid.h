// The HID device record of the CFU side and its thin wrappers over
// platform/hid.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "cfu/cfu_state.h"
#include "hid/hid.h"

// The top-level collection a record works on (usage 0: any usage of the
// page).
struct HidCollection {
    uint16_t usage_page = kCfuUsagePage;
    uint16_t usage = kCfuCollectionUsage;
};

// One opened HID interface, seen as its one top-level collection: a hidraw
// node covers every top-level collection of the interface, so the record's
// caps and value caps are those of its collection only. A default record
// is closed; the destructor closes the device.
struct HidDeviceRecord {
    std::unique_ptr<zelm::hid::Device> device;
    HidCollection collection;
    std::optional<zelm::hid::ReportDescriptorInfo> preparsed;  // the collection's, parsed on first use
    zelm::hid::Caps caps;
    int last_error = 0;  // errno of the last failed operation
};

// Opens `path` into the record, to work on `collection`. False with errno
// in `error`.
bool OpenHidDevice(HidDeviceRecord& record, const std::string& path, HidCollection collection, int& error);

// Parses the record's report descriptor once and takes its collection's
// view. False (with a message) when the descriptor cannot be read or is
// malformed, or holds no such top-level collection.
bool GetPreparsedData(HidDeviceRecord& record);

// Looks up the report id of the entry's usage and type (any usage page) in
// the record's collection and stores it in the entry. 1 when found, else 0.
int GetHidCaps(HidDeviceRecord& record, CfuUsageEntry& entry);

// Reads the feature report that carries the usage page / usage (exactly one
// feature value field must match). The report goes to `out` (cleared
// first, at most its size) and its length to `length`. 1 on success.
int GetFeatureReport(HidDeviceRecord& record, uint16_t usage_page, uint16_t usage,
                     std::span<uint8_t, 1024> out, uint32_t& length);

// Sends an output report (id byte first). True when the device took all of
// it; else false with errno in record.last_error.
bool SetOutputReport(HidDeviceRecord& record, std::span<const uint8_t> report);

// The system's text of an errno; empty for 0.
std::string GetLastErrorText(int error);

// Writes the bytes to standard output: "0x%02X", then "0x%02X " with a line
// end before every eighth byte, then "\n\n".
void PrintHexDump(std::span<const uint8_t> bytes);
