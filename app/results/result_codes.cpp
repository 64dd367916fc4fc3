/*
 * Maps result codes to their look on the bar and their text through one constant table, searched
 * from the start, so the first row that has the code wins. Codes missing from the table get the
 * kOther look and the text "UNEXPECTED". A row with a null text also gives "UNEXPECTED", while the
 * idle row's empty text is returned as it is.
 */
#include "results/result_codes.h"

#include <algorithm>
#include <iterator>

namespace tarnwick {

namespace {

constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;

// Passed and failed set position 100 and leave the background; the running and idle looks leave
// both the position and the background as they are.
constexpr ResultLook kPassed{kBlack, kBlack, 0x00FF00, std::nullopt, 100};
constexpr ResultLook kFailed{kWhite, kWhite, 0x0000FF, std::nullopt, 100};
constexpr ResultLook kRunning{kBlack, kBlack, 0x00FFFF, std::nullopt, std::nullopt};
constexpr ResultLook kRunningAlt{kBlack, kBlack, 0xF68232, std::nullopt, std::nullopt};
constexpr ResultLook kIdle{kBlack, kBlack, 0xF0F0F0, std::nullopt, std::nullopt};
// Every other code (the pre-download checks' warnings among them): a grey
// bar at 0; the text-over-bar colour is left as it is.
constexpr ResultLook kOther{kBlack, std::nullopt, 0x646464, 0xD2D2D2, 0};

struct ResultEntry {
    int32_t code;
    const char* text;  // nullptr: "UNEXPECTED"
    ResultLook look;
};

// kResultInvalidOperation and kResultConditionNotMatch equal DFU_ERR_PARAMETER_BLOCK and
// DFU_ERR_FILE, so they take the texts and looks of those rows.
constexpr ResultEntry kResults[] = {
    {DFU_OK, "Success", kPassed},
    {DFU_ERR_ARGUMENT, "Error Pointer", kFailed},
    {kResultDeviceBusy, "Device busy", kFailed},
    {DFU_ERR_FILE, "Invalid Firmware", kFailed},
    {DFU_ERR_PREPARE, "Prepare device failure", kFailed},
    {DFU_ERR_PARAMETER_BLOCK, "Invalid operation", kFailed},
    {DFU_ERR_NO_DEVICE, "Device not found", kFailed},
    {DFU_ERR_FILE_UNUSABLE, "Data error", kFailed},
    {DFU_ERR_FILE_OPEN, "No input", kFailed},
    {kResultInternalError, "Internal error", kFailed},
    {DFU_ERR_OUTPUT_FILE, nullptr, kOther},
    {DFU_ERR_USB, "I/O error", kFailed},
    {kResultProtocolError, "I/O (protocol) error", kFailed},
    {kResultNotNewer, nullptr, kFailed},
    {kResultUpToDate, "Device up to date.", kOther},
    {kResultPreviewRunning, "Please stop preview first.", kOther},
    {kResultUnknownFlash, "Unknown Flash", kOther},
    {kResultUnknownFlashSize, "Unknown Flash Size", kOther},
    {kResultFlashTooSmall, "Flash Size too small", kOther},
    {kResultSensorType, "Sensor Type error", kFailed},
    {kResultFwStatus, "FW Status error", kFailed},
    {kResultRunning, "Running", kRunning},
    {kResultIdle, "", kIdle},
    {kResultRunningAlt, "Running", kRunningAlt},
};

// Linear search over kResults; null when no row has the code.
const ResultEntry* Find(int32_t code) {
    const auto* entry = std::find_if(std::begin(kResults), std::end(kResults),
                                     [code](const ResultEntry& e) { return e.code == code; });
    return entry == std::end(kResults) ? nullptr : entry;
}

}  // namespace

ResultLook ResultLookOf(int32_t code) {
    const ResultEntry* entry = Find(code);
    return entry ? entry->look : kOther;
}

// The text is checked for null apart from the row, so a listed code without a text still falls
// back.
const char* GetResultText(int32_t code) {
    const tarnwick::ResultEntry* entry = tarnwick::Find(code);
    return entry && entry->text ? entry->text : "UNEXPECTED";
}

}  // namespace tarnwick
