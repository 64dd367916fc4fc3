// The /find_device text: three parts are a probe, a malformed part finds
// no camera (never "any"), any other count of parts is no probe.
#include <gtest/gtest.h>

#include "device/find_device_text.h"

using namespace tarnwick;

namespace {

TEST(FindDeviceText, ThreePartsProbeAndAMalformedPartIsNoId) {
    using Kind = FindDeviceText::Kind;
    struct Case {
        const char* text;
        Kind kind;
        FindDeviceIds ids;
    };
    const Case cases[] = {
        {"2fe3:0B22:0100", Kind::kIds, {0x2FE3, 0x0B22, 0x0100}},
        {"::", Kind::kIds, {0, 0, 0}},  // empty parts match any
        {"0x2fe3:0x0b22:0x0100", Kind::kMalformedPart, {}},
        {"10000:1:2", Kind::kMalformedPart, {}},
        {"1:2:x", Kind::kMalformedPart, {}},
        {"1:2", Kind::kNotThreeParts, {}},
        {"1:2:3:4", Kind::kNotThreeParts, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const FindDeviceText parsed = ParseFindDeviceText(c.text);
        EXPECT_EQ(parsed.kind, c.kind);
        EXPECT_EQ(parsed.why.empty(), c.kind == Kind::kIds) << parsed.why;
        if (c.kind == Kind::kIds) {
            EXPECT_EQ(parsed.ids.vid, c.ids.vid);
            EXPECT_EQ(parsed.ids.pid, c.ids.pid);
            EXPECT_EQ(parsed.ids.bcd, c.ids.bcd);
        }
    }
}

}  // namespace
