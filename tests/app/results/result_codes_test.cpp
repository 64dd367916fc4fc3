// Result codes: their texts and progress-bar looks, one table row a code.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "results/result_codes.h"

using namespace tarnwick;

using namespace tarnwick;

namespace {

// Each code's row is checked for its text through GetResultText and for its bar colour and
// position through ResultLookOf; the remaining colour fields are checked afterwards for a few
// sample codes only.
TEST(ResultText, CodesToTextColourAndPosition) {
    struct Case {
        int32_t code;
        const char* text;
        uint32_t bar;
        // Empty for 5566, 5588 and 5599, where no fixed position is expected; rows with bar
        // 0x646464 expect 0, the rest expect 100.
        std::optional<int> position;
    };
    const Case cases[] = {
        {0, "Success", 0x00FF00, 100},
        {1, "Error Pointer", 0x0000FF, 100},
        {2, "Device busy", 0x0000FF, 100},
        {3, "Invalid Firmware", 0x0000FF, 100},
        {4, "Prepare device failure", 0x0000FF, 100},
        {5, "Invalid operation", 0x0000FF, 100},
        {6, "Device not found", 0x0000FF, 100},
        {65, "Data error", 0x0000FF, 100},
        {66, "No input", 0x0000FF, 100},
        {70, "Internal error", 0x0000FF, 100},
        {73, "UNEXPECTED", 0x646464, 0},
        {74, "I/O error", 0x0000FF, 100},
        {76, "I/O (protocol) error", 0x0000FF, 100},
        {77, "UNEXPECTED", 0x0000FF, 100},
        {78, "Device up to date.", 0x646464, 0},
        {79, "Please stop preview first.", 0x646464, 0},
        {80, "Unknown Flash", 0x646464, 0},
        {81, "Unknown Flash Size", 0x646464, 0},
        {82, "Flash Size too small", 0x646464, 0},
        {83, "Sensor Type error", 0x0000FF, 100},
        {84, "FW Status error", 0x0000FF, 100},
        {5566, "Running", 0x00FFFF, std::nullopt},
        {5588, "", 0xF0F0F0, std::nullopt},
        {5599, "Running", 0xF68232, std::nullopt},
        {-1, "UNEXPECTED", 0x646464, 0},
    };
    for (const Case& c : cases) {
        // Streaming the code into each expectation names the failing row, since one loop covers
        // every row.
        EXPECT_STREQ(GetResultText(c.code), c.text) << c.code;
        ResultLook look = ResultLookOf(c.code);
        EXPECT_EQ(look.barColour, c.bar) << c.code;
        EXPECT_EQ(look.position, c.position) << c.code;
    }
    EXPECT_EQ(ResultLookOf(6).textColour, 0xFFFFFFu);
    EXPECT_EQ(ResultLookOf(0).textOverBarColour, 0u);
    EXPECT_EQ(ResultLookOf(78).backgroundColour, 0xD2D2D2u);
    // textOverBarColour is optional: code 0 expects a present 0, code 78 expects none, so a zero
    // and an absent value are distinct outcomes.
    EXPECT_FALSE(ResultLookOf(78).textOverBarColour.has_value());
    EXPECT_FALSE(ResultLookOf(0).backgroundColour.has_value());
}

}  // namespace
