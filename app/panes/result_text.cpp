/*
 * Maps each result code to the text the progress bar shows and to the colours, background and
 * position the bar takes for it. The two switches are separate, so a code needs a case in each to
 * get both a text and a look of its own.
 */
#include "panes/result_text.h"

const char* GetResultText(int32_t code) {
    switch (code) {
        case 0:
            return "Success";
        case 1:
            return "Error Pointer";
        case 2:
            return "Device busy";
        case 3:
            return "Invalid Firmware";
        case 4:
            return "Prepare device failure";
        case 5:
            return "Invalid operation";
        case 6:
            return "Device not found";
        case 65:
            return "Data error";
        case 66:
            return "No input";
        case 70:
            return "Internal error";
        case 74:
            return "I/O error";
        case 76:
            return "I/O (protocol) error";
        case 78:
            return "Device up to date.";
        case 79:
            return "Please stop preview first.";
        case 80:
            return "Unknown Flash";
        case 81:
            return "Unknown Flash Size";
        case 82:
            return "Flash Size too small";
        case 83:
            return "Sensor Type error";
        case 84:
            return "FW Status error";
        // 5566 and 5599 show the same text; only their bar colours in ResultLookOf tell them
        // apart.
        case 5566:
            return "Running";
        case 5588:
            // The idle state (kResultIdle) shows no text, so the bar is blank then.
            return "";
        case 5599:
            return "Running";
        default:
            return "UNEXPECTED";
    }
}

namespace tarnwick {

namespace {
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
}  // namespace

ResultLook ResultLookOf(int32_t code) {
    switch (code) {
        case 0:
            // Success: black text on a green bar, filled to 100.
            return {kBlack, kBlack, 0x00FF00, std::nullopt, 100};
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 65:
        case 66:
        case 70:
        case 74:
        case 76:
        case 77:
        case 83:
        case 84:
            // Failures: white text on a red bar, filled to 100, so a failed run still ends with a
            // full bar.
            return {kWhite, kWhite, 0x0000FF, std::nullopt, 100};
        case kResultRunning:
            // The running states give no position, so the bar keeps whatever progress it already
            // shows.
            return {kBlack, kBlack, 0x00FFFF, std::nullopt, std::nullopt};
        case kResultRunningAlt:
            return {kBlack, kBlack, 0xF68232, std::nullopt, std::nullopt};
        case kResultIdle:
            // Idle: a light grey bar, its position left as it is.
            return {kBlack, kBlack, 0xF0F0F0, std::nullopt, std::nullopt};
        default:
            // Other codes (78 to 82 among them): a grey bar at 0; the
            // text-over-bar colour is left as it is.
            return {kBlack, std::nullopt, 0x646464, 0xD2D2D2, 0};
    }
}

}  // namespace tarnwick
