// Result codes: their texts and how the progress bar shows them.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnwick {

// Display states that are no results.
inline constexpr int32_t kResultRunning = 5566;
inline constexpr int32_t kResultIdle = 5588;
inline constexpr int32_t kResultRunningAlt = 5599;
// A step of the tool that this build does not carry yet.
inline constexpr int32_t kResultNotBuilt = 70;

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

}  // namespace tarnwick

// The text of a result code; "UNEXPECTED" for codes it does not list.
const char* GetResultText(int32_t code);
