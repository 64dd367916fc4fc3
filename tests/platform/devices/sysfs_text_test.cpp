/*
 * Checks the text helpers used when reading device data from sysfs: hex ids from attribute files,
 * device names turned into parent names and instance strings, ids and the DFU interface taken from
 * raw USB descriptors, and the bus:vendor:product text of a HID id. Each test feeds literal text
 * or bytes and compares the result, so no device is needed.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "devices/sysfs_text.h"
#include "hid/hid_id.h"

namespace {

using namespace zelm::devices;

// The kernel writes ids as "%04x\n"; anything else names no id (a sign or
// a "0x" once read as a number: "-1" as 0xFFFF).
TEST(SysfsText, HexAttributesAreHexDigitsOnly) {
    struct Case {
        const char* text;
        std::optional<uint16_t> attribute;
        uint16_t property;
    };
    // parse_hex_attribute trims trailing whitespace and gives nullopt on failure.
    // parse_hex_property allows at most one final newline and gives 0 on failure, so "0c45 \t\n"
    // is 0x0C45 for the first and 0 for the second. Both take one to four hex digits.
    const Case cases[] = {
        {"0c45\n", 0x0C45, 0x0C45},
        {"FFFF", 0xFFFF, 0xFFFF},
        {"1", 1, 1},
        {"0c45 \t\n", 0x0C45, 0},
        {"", std::nullopt, 0},
        {"\n", std::nullopt, 0},
        {"12345", std::nullopt, 0},
        {"-1", std::nullopt, 0},
        {"+1", std::nullopt, 0},
        {"0x1", std::nullopt, 0},
        {" 1f", std::nullopt, 0},
        {"1g", std::nullopt, 0},
        {"1\n\n", 1, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_hex_attribute(c.text), c.attribute) << c.text;
        EXPECT_EQ(parse_hex_property(c.text), c.property) << c.text;
    }
}

TEST(SysfsText, NamesAndInstances) {
    struct Case {
        const char* name;
        const char* parent;
        const char* instance_prefix;
    };
    // "1-4.2" has parent "1-4", "1-4" has parent "usb1", and a root or an unrecognised name has an
    // empty parent.
    const Case cases[] = {
        {"1-4.2", "1-4", "2&"},
        {"1-4", "usb1", "1&"},
        {"usb1", "", "0&"},
        {"weird", "", "1&"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parent_name(c.name), c.parent) << c.name;
        const std::string instance = instance_of(c.name);
        // rfind at position 0 is a starts-with test.
        EXPECT_EQ(instance.rfind(c.instance_prefix, 0), 0u) << instance;
        EXPECT_EQ(second_field(instance).size(), 8u) << instance;
    }
    // The instance of "1-4.2" ends with "&0&" followed by its final port, 2.
    EXPECT_TRUE(instance_of("1-4.2").ends_with("&0&2"));
    EXPECT_EQ(instance_id({0x0C45, 0x6366, 0}, "1&x&0&2"), "USB\\VID_0C45&PID_6366\\1&x&0&2");
}

TEST(SysfsText, DescriptorsGiveMissingIdsAndTheDfuInterface) {
    // An 18-byte USB device descriptor with vendor 0x0C45 at bytes 8-9, product 0x6366 at 10-11
    // and device release 0x0100 at 12-13, all little-endian.
    std::vector<uint8_t> device = {18, 1, 0, 2, 0, 0, 0, 64, 0x45, 0x0C, 0x66, 0x63, 0x00, 0x01, 1, 2, 3, 1};
    // Only the missing ids are taken from the descriptor, so the given product 0x1111 wins over
    // the descriptor's 0x6366.
    Ids ids = ids_from(std::nullopt, 0x1111, std::nullopt, device);
    EXPECT_EQ(ids.vendor, 0x0C45);
    EXPECT_EQ(ids.product, 0x1111);
    EXPECT_EQ(ids.release, 0x0100);
    // The descriptor is one byte short of full length, so it supplies nothing and the vendor stays
    // 0.
    ids = ids_from(std::nullopt, std::nullopt, std::nullopt, std::span(device).first(17));
    EXPECT_EQ(ids.vendor, 0);

    std::vector<uint8_t> list = device;
    EXPECT_FALSE(has_dfu_interface(list));
    // A 9-byte interface descriptor with class 0xFE and subclass 0x01 is what marks the DFU
    // interface.
    list.insert(list.end(), {9, 4, 0, 0, 0, 0xFE, 0x01, 0, 0});
    EXPECT_TRUE(has_dfu_interface(list));
    EXPECT_FALSE(has_dfu_interface(std::span(list).first(list.size() - 3))) << "cut inside the interface";
    list[0] = 0;
    EXPECT_FALSE(has_dfu_interface(list)) << "a zero length ends the walk";
}

TEST(HidIdText, ThreeHexFieldsOfSixteenBits) {
    struct Case {
        const char* text;
        bool parsed;
    };
    // Each field is hex and may carry leading zeros, but its value must fit in 16 bits. Exactly
    // three fields are needed, none of them empty or signed.
    const Case cases[] = {
        {"0003:00000C45:00006366", true},  {"3:c45:6366", true},
        {"0003:00010C45:00006366", false}, {"0003:00000C45", false},
        {"0003:00000C45:6366:", false},    {"::", false},
        {"0003:-1:6366", false},           {"", false},
    };
    for (const auto& c : cases) {
        zelm::hid::DeviceInfo info;
        EXPECT_EQ(zelm::hid::parse_hid_id(c.text, info), c.parsed) << c.text;
        if (c.parsed) {
            EXPECT_EQ(info.bus_type, 3);
            EXPECT_EQ(info.vendor_id, 0x0C45);
            EXPECT_EQ(info.product_id, 0x6366);
        }
    }
    zelm::hid::DeviceInfo info;
    EXPECT_FALSE(zelm::hid::parse_hid_id(nullptr, info));
}

}  // namespace
