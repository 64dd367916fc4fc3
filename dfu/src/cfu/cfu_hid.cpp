/*
 * Wraps the zelm::hid device layer for the CFU code. OpenHidDevice resets a record and opens the
 * node. GetPreparsedData parses the descriptor once and keeps only the view of the record's
 * collection, which GetHidCaps and GetFeatureReport both need. Failing steps store their errno in
 * last_error and print a debug line.
 */
#include "cfu/cfu_hid.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cfu/cfu_reports.h"
#include "utilities.h"

bool OpenHidDevice(HidDeviceRecord& record, const std::string& path, HidCollection collection, int& error) {
    // Resetting drops any earlier device, cached collection and caps, so a reused record starts
    // closed.
    record = HidDeviceRecord{};
    record.collection = collection;
    record.device = zelm::hid::Device::open(path, error);
    record.last_error = error;
    return record.device != nullptr;
}

bool GetPreparsedData(HidDeviceRecord& record) {
    // The cached view is reused, so callers that filled preparsed themselves skip the parse.
    if (record.preparsed) return true;
    if (!record.device) {
        DebugPrintf("HidD_GetPreparsedData %d\n", EBADF);
        return false;
    }
    int error = 0;
    const auto node = record.device->report_descriptor_info(error);
    if (!node) {
        record.last_error = error;
        DebugPrintf("HidD_GetPreparsedData %d\n", error);
        return false;
    }
    record.preparsed = node->top_level_collection(record.collection.usage_page, record.collection.usage);
    if (!record.preparsed) {
        record.last_error = ENOENT;
        DebugPrintf("HidD_GetPreparsedData %d\n", ENOENT);
        return false;
    }
    record.caps = record.preparsed->caps;
    return true;
}

int GetHidCaps(HidDeviceRecord& record, CfuUsageEntry& entry) {
    if (!GetPreparsedData(record)) return 0;
    const auto id = FindCfuReportId(*record.preparsed, entry);
    if (!id) {
        DebugPrintf("failed grabbing usage %X, type %d error: %x\n", entry.usage,
                    static_cast<int>(entry.type), ENOENT);
        return 0;
    }
    entry.report_id = *id;
    return 1;
}

int GetFeatureReport(HidDeviceRecord& record, uint16_t usage_page, uint16_t usage,
                     std::span<uint8_t, 1024> out, uint32_t& length) {
    std::fill(out.begin(), out.end(), 0);
    length = 0;
    // A collection without feature value caps has no feature report to read.
    if (!GetPreparsedData(record) || record.caps.number_feature_value_caps == 0) return 0;
    const auto found = record.preparsed->find_value_caps(zelm::hid::ReportType::feature, usage_page, usage);
    // Zero or several matching fields give 0; the report to request must be unambiguous.
    if (found.size() != 1 || record.caps.feature_report_byte_length == 0) return 0;

    std::vector<uint8_t> report(record.caps.feature_report_byte_length, 0);
    // The id byte selects which feature report the device returns.
    report[0] = found.front().report_id;
    size_t got = 0;
    const int error = record.device->get_feature_report(report, got);
    if (error != 0) {
        record.last_error = error;
        DebugPrintf("error HidD_GetFeature %d: %s\n", error, GetLastErrorText(error).c_str());
        return 0;
    }
    // The report buffer is sized by the descriptor and may be longer than the 1024-byte output, so
    // the copy is clamped to it.
    got = std::min(got, out.size());
    std::copy_n(report.begin(), got, out.begin());
    length = static_cast<uint32_t>(got);
    return 1;
}

bool SetOutputReport(HidDeviceRecord& record, std::span<const uint8_t> report) {
    // A record with no open device fails with EBADF.
    const int error = record.device ? record.device->set_output_report(report) : EBADF;
    if (error != 0) {
        record.last_error = error;
        DebugPrintf("error HidD_SetOutputReport %d: %s\n", error, GetLastErrorText(error).c_str());
        return false;
    }
    return true;
}

std::string GetLastErrorText(int error) {
    // An error of 0 has no text, so callers can print the result unconditionally.
    if (error == 0) return {};
    char buffer[256];
    // The GNU variant returns the text, which may or may not be `buffer`.
    return strerror_r(error, buffer, sizeof buffer);
}

void PrintHexDump(std::span<const uint8_t> bytes) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 0) {
            std::printf("0x%02X", bytes[i]);
            continue;
        }
        if (i % 8 == 0) std::printf("\n");
        std::printf("0x%02X ", bytes[i]);
    }
    std::printf("\n\n");
    std::fflush(stdout);
}
