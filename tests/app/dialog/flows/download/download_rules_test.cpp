// The cross-flash passes over the white list and the erase-rule pass.
#include <gtest/gtest.h>

#include <initializer_list>

#include "flows/download/download_rules.h"

using namespace tarnwick;

namespace {

// Each pair fills four source words and then, after stepping back four, the four destination words
// at the same offset. Two pairs leave w at 8. All three counts are set to that word total.
void SetPairs(PackageResources& p, std::initializer_list<std::pair<DeviceIdRecord, DeviceIdRecord>> pairs) {
    size_t w = 0;
    for (const auto& [src, dst] : pairs) {
        for (uint16_t v : {src.VID, src.PID, src.BCD, src.SUB}) p.Source[w++] = v;
        w -= 4;
        for (uint16_t v : {dst.VID, dst.PID, dst.BCD, dst.SUB}) p.Destination[w++] = v;
    }
    p.SourceWords = p.DestinationWords = p.DeviceIdCount = w;
}

const RuleIds kDevice{0x1111, 0x2222, 0x0100, 0x1234};
const RuleIds kFile{0x3333, 0x4444, 0x0200, 0x5678};

// Each of the four fields passes on its own, so the hits may come from different records. The
// erase decision needs all four.
TEST(CrossFlashPasses, HitsMayComeFromDifferentRecords) {
    struct Case {
        const char* name;
        std::initializer_list<std::pair<DeviceIdRecord, DeviceIdRecord>> pairs;
        bool erase;
    } cases[] = {
        {"no records: BCD and SUB hit, VID and PID do not", {}, false},
        {"one record matching all four",
         {{{0x1111, 0x2222, 0x0100, 0x1234}, {0x3333, 0x4444, 0x0200, 0x5678}}},
         true},
        {"source BCD and SUB 0 match any",
         {{{0x1111, 0x2222, 0, 0}, {0x3333, 0x4444, 0x9999, 0x9999}}},
         true},
        {"each hit from its own record",
         {{{0x1111, 0, 9, 9}, {0x3333, 0, 9, 9}},
          {{0, 0x2222, 9, 9}, {0, 0x4444, 9, 9}},
          {{9, 9, 0x0100, 9}, {9, 9, 0x0200, 9}},
          {{9, 9, 9, 0x1234}, {9, 9, 9, 0x5678}}},
         true},
        {"the PID pass misses",
         {{{0x1111, 0x2222, 0x0100, 0x1234}, {0x3333, 0x4445, 0x0200, 0x5678}}},
         false},
        {"a matching source needs the file's destination",
         {{{0x1111, 0x2222, 0x0100, 0x1234}, {0x3333, 0x4444, 0x0201, 0x5678}}},
         false},
    };
    // A fresh package per case keeps records from earlier cases out of the passes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageResources p;
        SetPairs(p, c.pairs);
        EXPECT_EQ(CrossFlashPasses(p, kDevice, kFile).all(), c.erase);
    }
    // With no records at all, BCD and SUB still count as hits but VID and PID do not.
    PackageResources none;
    const CrossFlashHits hits = CrossFlashPasses(none, kDevice, kFile);
    EXPECT_FALSE(hits.vid || hits.pid);
    EXPECT_TRUE(hits.bcd && hits.sub);
}

// The records are scanned only as far as the shorter list reaches. Cutting the destination list to
// zero words hides a record that would otherwise pass all four.
TEST(CrossFlashPasses, ARecordBeyondTheShorterListIsNotUsed) {
    PackageResources p;
    SetPairs(p, {{{0x1111, 0x2222, 0x0100, 0x1234}, {0x3333, 0x4444, 0x0200, 0x5678}}});
    p.DestinationWords = 0;  // the destination list ended before it
    EXPECT_FALSE(CrossFlashPasses(p, kDevice, kFile).all());
}

// The conditions word gives the BCD code in its high byte and the SUB code in its low byte. For
// code 2 the BCD passes when the device is above the rule, but the SUB passes when the device is
// below it.
TEST(EraseRules, ConditionsCompareTheDeviceOnTheLeftAndSubCodesTwoAndFourTheOtherWay) {
    // Device BCD 0x0100, SUB 0x1234.
    struct Case {
        const char* name;
        EraseRule rule;
        bool match;
    } cases[] = {
        {"equal ids and values, codes 0", {0x1111, 0x2222, 0x0100, 0x1234, 0x0000}, true},
        {"rule values 0 always pass", {0x1111, 0x2222, 0, 0, 0x0101}, true},
        {"another PID never matches", {0x1111, 0x2223, 0, 0, 0x0000}, false},
        {"BCD code 2: device above the rule", {0x1111, 0x2222, 0x00FF, 0, 0x0200}, true},
        {"BCD code 2: device not above", {0x1111, 0x2222, 0x0100, 0, 0x0200}, false},
        {"SUB code 2: device below the rule", {0x1111, 0x2222, 0, 0x1235, 0x0002}, true},
        {"SUB code 2: device above is no match", {0x1111, 0x2222, 0, 0x1233, 0x0002}, false},
        {"SUB code 4: device above the rule", {0x1111, 0x2222, 0, 0x1233, 0x0004}, true},
        {"BCD code 4: device below the rule", {0x1111, 0x2222, 0x0101, 0, 0x0400}, true},
        {"codes 1, 3, 5", {0x1111, 0x2222, 0x0101, 0x1234, 0x0103}, true},
        {"BCD code 5 fails", {0x1111, 0x2222, 0x00FF, 0, 0x0500}, false},
        {"an unknown code compares equal", {0x1111, 0x2222, 0x0101, 0, 0x0900}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PackageResources p;
        // The five words are one rule in order, VID, PID, BCD, SUB and conditions, and EraseCount
        // 5 covers exactly that rule.
        const uint16_t words[] = {c.rule.VID, c.rule.PID, c.rule.BCD, c.rule.SUB, c.rule.conditions};
        std::copy(std::begin(words), std::end(words), p.Erase.begin());
        p.EraseCount = 5;
        EXPECT_EQ(FirstMatchingEraseRule(p, kDevice).has_value(), c.match);
    }
}

// With 15 words there are three rules. The result is the rule index, 1, not a word offset, and the
// third rule is never reached.
TEST(EraseRules, TheFirstMatchingRuleEndsThePass) {
    PackageResources p;
    const uint16_t words[] = {0x1111, 0x2222, 0x0200, 0,      0x0000,   // no: BCD differs
                              0x1111, 0x2222, 0,      0x1234, 0x0000,   // yes
                              0x1111, 0x2222, 0,      0,      0x0000};  // would match too
    std::copy(std::begin(words), std::end(words), p.Erase.begin());
    p.EraseCount = 15;
    EXPECT_EQ(FirstMatchingEraseRule(p, kDevice), std::optional<size_t>(1));
    // Four words are less than one five-word rule, so no rule is read.
    p.EraseCount = 4;  // not one whole rule
    EXPECT_EQ(FirstMatchingEraseRule(p, kDevice), std::nullopt);
}

}  // namespace
