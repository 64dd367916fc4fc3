// The tool's result codes, their texts and how the progress bar shows them.
//
// A result code is what a job ends with: it stands in the log, on the
// progress bar, in the result files and in the exit status. The codes the
// tool shares with the update library keep the library's names (DFU_OK and
// DFU_ERR_* in zelm_dfu.h); ResultCode names the tool's own. Every code is
// written as a number here and nowhere else; the texts and colours of all
// of them stand in one table in result_codes.cpp.
#pragma once

#include <cstdint>
#include <optional>

#include "zelm_dfu.h"

namespace tarnwick {

enum ResultCode : int32_t {
    // DFU_OK (0), DFU_ERR_ARGUMENT (1: "Error Pointer"; also the library's
    // answer when no context exists, so the flows rescan on it),
    kResultDeviceBusy = 2,
    // DFU_ERR_FILE (3), DFU_ERR_PREPARE (4), DFU_ERR_PARAMETER_BLOCK (5,
    // "Invalid operation"), which is also what the tool ends a job with
    // that it cannot run here:
    kResultInvalidOperation = DFU_ERR_PARAMETER_BLOCK,
    // The package's built-in conditions rejected the device ("Condition not
    // match"): no download, the file's code.
    kResultConditionNotMatch = DFU_ERR_FILE,
    // DFU_ERR_NO_DEVICE (6), DFU_ERR_FILE_UNUSABLE (65), DFU_ERR_FILE_OPEN
    // (66),
    kResultInternalError = 70,  // a step failed to start (a thread, for example)
    // DFU_ERR_OUTPUT_FILE (73, no text), DFU_ERR_USB (74),
    kResultProtocolError = 76,
    kResultNotNewer = 77,  // the file is not newer than the camera (no text)
    // The pre-download checks.
    kResultUpToDate = 78,
    kResultPreviewRunning = 79,
    kResultUnknownFlash = 80,
    kResultUnknownFlashSize = 81,
    kResultFlashTooSmall = 82,
    kResultSensorType = 83,
    kResultFwStatus = 84,
    // Display states that are no results.
    kResultRunning = 5566,
    kResultIdle = 5588,
    kResultRunningAlt = 5599,
};

// Colours are 0x00BBGGRR values.
struct ResultLook {
    uint32_t textColour;
    std::optional<uint32_t> textOverBarColour;  // unchanged when absent
    uint32_t barColour;
    std::optional<uint32_t> backgroundColour;  // unchanged when absent
    std::optional<int> position;               // unchanged when absent
};

// The look of a code on the progress bar; the bar text is GetResultText.
ResultLook ResultLookOf(int32_t code);

// The text of a result code; "UNEXPECTED" for codes it does not list.
const char* GetResultText(int32_t code);

}  // namespace tarnwick
