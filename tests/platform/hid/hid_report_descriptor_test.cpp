// The report-descriptor parser: capabilities as the update code reads them,
// and malformed descriptors refused without reading past the end.
#include <gtest/gtest.h>

#include <vector>

#include "hid/hid.h"

using zelm::hid::parse_report_descriptor;
using zelm::hid::ReportType;

namespace {

// The CFU collection: version feature (id 0x20, 60 bytes), content output
// (0x22, 60), content response input (0x23, 16), offer output (0x25, 16),
// offer response input (0x26, 16).
const std::vector<uint8_t> kCfuDescriptor = {0x06, 0x00, 0xFA, 0x09, 0xF5, 0xA1, 0x01, 0x15,
                                             0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x85, 0x20,
                                             0x95, 0x3C, 0x09, 0x42, 0xB1, 0x02,              //
                                             0x85, 0x22, 0x95, 0x3C, 0x09, 0x31, 0x91, 0x02,  //
                                             0x85, 0x23, 0x95, 0x10, 0x09, 0x26, 0x81, 0x02,  //
                                             0x85, 0x25, 0x95, 0x10, 0x09, 0x1E, 0x91, 0x02,  //
                                             0x85, 0x26, 0x95, 0x10, 0x09, 0x1A, 0x81, 0x02,  //
                                             0xC0};

TEST(HidReportDescriptor, CfuCollectionCapsAndReportIds) {
    auto info = parse_report_descriptor(kCfuDescriptor);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->caps.usage_page, 0xFA00);
    EXPECT_EQ(info->caps.usage, 0xF5);
    EXPECT_EQ(info->caps.input_report_byte_length, 17);
    EXPECT_EQ(info->caps.output_report_byte_length, 61);
    EXPECT_EQ(info->caps.feature_report_byte_length, 61);
    EXPECT_EQ(info->caps.number_input_value_caps, 2);
    EXPECT_EQ(info->caps.number_output_value_caps, 2);
    EXPECT_EQ(info->caps.number_feature_value_caps, 1);
    EXPECT_TRUE(info->numbered_reports);

    struct Case {
        ReportType type;
        uint16_t usage;
        uint8_t id;
        uint32_t count;
    };
    for (const Case c : {Case{ReportType::feature, 0x42, 0x20, 60}, Case{ReportType::output, 0x31, 0x22, 60},
                         Case{ReportType::input, 0x26, 0x23, 16}, Case{ReportType::output, 0x1E, 0x25, 16},
                         Case{ReportType::input, 0x1A, 0x26, 16}}) {
        const auto found = info->find_value_caps(c.type, 0, c.usage);
        ASSERT_EQ(found.size(), 1u) << std::hex << c.usage;
        EXPECT_EQ(found[0].report_id, c.id);
        EXPECT_EQ(found[0].usage_page, 0xFA00);
        EXPECT_EQ(found[0].bit_size, 8u);
        EXPECT_EQ(found[0].report_count, c.count);
    }
    // Usage and type must both match; a wrong page finds nothing.
    EXPECT_TRUE(info->find_value_caps(ReportType::input, 0, 0x42).empty());
    EXPECT_TRUE(info->find_value_caps(ReportType::feature, 0x0001, 0x42).empty());
}

// A node with two top-level collections: the CFU collection second, after a
// vendor collection that uses the same usage numbers in reports of its own.
TEST(HidReportDescriptor, EachTopLevelCollectionHasItsOwnView) {
    std::vector<uint8_t> d = {0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x15, 0x00, 0x26,
                              0xFF, 0x00, 0x75, 0x08, 0x09, 0x02, 0xA1, 0x02,  // a nested logical collection
                              0x85, 0x40, 0x95, 0x20, 0x09, 0x1A, 0x81, 0x02,  //   input 0x1A, 32 bytes
                              0xC0,                                            //
                              0x85, 0x41, 0x95, 0x08, 0x09, 0x31, 0x91, 0x02,  // output 0x31, 8 bytes
                              0xC0};
    d.insert(d.end(), kCfuDescriptor.begin(), kCfuDescriptor.end());
    auto info = parse_report_descriptor(d);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->caps.usage_page, 0xFF00);  // the node: its first collection
    EXPECT_EQ(info->caps.input_report_byte_length, 33);
    ASSERT_EQ(info->collections.size(), 2u);
    EXPECT_EQ(info->collections[1].usage_page, 0xFA00);
    EXPECT_EQ(info->collections[1].usage, 0xF5);

    auto cfu = info->top_level_collection(0xFA00, 0xF5);
    ASSERT_TRUE(cfu);
    EXPECT_EQ(cfu->caps.usage_page, 0xFA00);
    EXPECT_EQ(cfu->caps.usage, 0xF5);
    EXPECT_EQ(cfu->caps.input_report_byte_length, 17);
    EXPECT_EQ(cfu->caps.output_report_byte_length, 61);
    EXPECT_EQ(cfu->caps.number_input_value_caps, 2);
    EXPECT_EQ(cfu->caps.number_output_value_caps, 2);
    EXPECT_EQ(cfu->value_caps.size(), 5u);
    for (const auto& v : cfu->value_caps) EXPECT_EQ(v.link_collection, 0);
    const auto content = cfu->find_value_caps(ReportType::output, 0, 0x31);
    ASSERT_EQ(content.size(), 1u);
    EXPECT_EQ(content[0].report_id, 0x22);  // not the other collection's 0x41
    const auto offer_response = cfu->find_value_caps(ReportType::input, 0, 0x1A);
    ASSERT_EQ(offer_response.size(), 1u);
    EXPECT_EQ(offer_response[0].report_id, 0x26);

    auto vendor = info->top_level_collection(0xFF00, 0);  // usage 0: any usage of the page
    ASSERT_TRUE(vendor);
    EXPECT_EQ(vendor->caps.input_report_byte_length, 33);
    EXPECT_EQ(vendor->caps.feature_report_byte_length, 0);
    ASSERT_EQ(vendor->value_caps.size(), 2u);
    EXPECT_EQ(vendor->value_caps[0].link_collection, 1);  // the nested collection
    EXPECT_FALSE(info->top_level_collection(0xFA00, 0xF6));
    EXPECT_FALSE(info->top_level_collection(0x000C, 0));
}

TEST(HidReportDescriptor, UsagesRangesPushPopAndNesting) {
    const std::vector<uint8_t> d = {
        0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,  // Generic Desktop / Mouse, Application
        0x09, 0x01, 0xA1, 0x00,              //   Pointer, Physical (link collection 1)
        0x05, 0x09, 0x19, 0x01, 0x29, 0x03,  //     Buttons 1..3
        0x75, 0x01, 0x95, 0x03, 0x81, 0x02,  //     3 x 1 bit: buttons, no value caps
        0x75, 0x05, 0x95, 0x01, 0x81, 0x03,  //     padding (constant)
        0xA4,                                //     Push
        0x05, 0x01, 0x09, 0x30, 0x09, 0x31,  //     X, Y
        0x75, 0x08, 0x95, 0x03, 0x81, 0x06,  //     3 x 8 bits: X, then Y for the rest
        0xB4,                                //     Pop (report size 5 again)
        0x0B, 0x38, 0x00, 0x01, 0x00,        //     extended usage 0x0001:0x0038
        0x75, 0x10, 0x95, 0x01, 0x91, 0x02,  //     one 16-bit output value
        0x19, 0x10, 0x29, 0x1F, 0x75, 0x08, 0x95, 0x10, 0xB1, 0x02,  // feature range
        0xC0, 0xC0};
    auto info = parse_report_descriptor(d);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->caps.usage_page, 0x0001);
    EXPECT_EQ(info->caps.usage, 0x0002);
    EXPECT_FALSE(info->numbered_reports);
    EXPECT_EQ(info->caps.input_report_byte_length, 1 + 4);  // 3 + 5 + 24 bits
    EXPECT_EQ(info->caps.output_report_byte_length, 1 + 2);
    EXPECT_EQ(info->caps.feature_report_byte_length, 1 + 16);

    const auto x = info->find_value_caps(ReportType::input, 0x0001, 0x30);
    const auto y = info->find_value_caps(ReportType::input, 0x0001, 0x31);
    ASSERT_EQ(x.size(), 1u);
    ASSERT_EQ(y.size(), 1u);
    EXPECT_EQ(x[0].report_count, 1u);
    EXPECT_EQ(y[0].report_count, 2u);
    EXPECT_EQ(x[0].link_collection, 1);
    EXPECT_TRUE(info->find_value_caps(ReportType::input, 0x0009, 0).empty());

    const auto extended = info->find_value_caps(ReportType::output, 0x0001, 0x38);
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0].bit_size, 16u);

    const auto range = info->find_value_caps(ReportType::feature, 0, 0x18);
    ASSERT_EQ(range.size(), 1u);
    EXPECT_TRUE(range[0].is_range);
    EXPECT_EQ(range[0].usage_min, 0x10);
    EXPECT_EQ(range[0].usage_max, 0x1F);
}

TEST(HidReportDescriptor, MalformedDescriptorsAreRefused) {
    const std::vector<std::vector<uint8_t>> bad = {
        {0x06, 0x00},                                            // item cut off
        {0x27, 0xFF, 0xFF},                                      // 4-byte item cut off
        {0xFE, 0x05, 0x00, 0x01},                                // long item cut off
        {0xA1, 0x01},                                            // collection never closed
        {0xC0},                                                  // end without collection
        {0xB4},                                                  // pop without push
        {0x85, 0x00},                                            // report id 0
        {0x84},                                                  // report id without data
        std::vector<uint8_t>(33 * 2, 0xA1),                      // nesting deeper than 32 (0xA1 0xA1 pairs)
        {0x75, 0x08, 0x97, 0x01, 0x40, 0x00, 0x00, 0x81, 0x02},  // a 16 KiB+ report
    };
    for (size_t i = 0; i < bad.size(); ++i) EXPECT_FALSE(parse_report_descriptor(bad[i])) << "case " << i;

    EXPECT_TRUE(parse_report_descriptor({}));  // empty: no collection, no reports
    const std::vector<uint8_t> long_item = {0xFE, 0x02, 0x10, 0xAA, 0xBB, 0x06, 0x00,
                                            0xFA, 0x09, 0xF5, 0xA1, 0x01, 0xC0};
    auto info = parse_report_descriptor(long_item);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->caps.usage_page, 0xFA00);
}

}  // namespace
