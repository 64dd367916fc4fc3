/*
 * Both functions compare a device's ids with the package's tables. CrossFlashPasses runs four
 * separate OR passes over the paired white-list records. FirstMatchingEraseRule scans the erase
 * rules in order and returns the index of the first one that matches.
 */
#include "flows/download/download_rules.h"

#include "package/condition_code.h"

namespace tarnwick {

CrossFlashHits CrossFlashPasses(const PackageResources& package, const RuleIds& device, const RuleIds& file) {
    const size_t records = package.PairedRecords();
    CrossFlashHits hits;
    // With no records the loop never runs, so BCD and SUB stay true while VID and PID stay false,
    // and all() is false.
    hits.bcd = hits.sub = records == 0;
    for (size_t i = 0; i < records; ++i) {
        const DeviceIdRecord src = package.SourceRecord(i);
        const DeviceIdRecord dst = package.DestinationRecord(i);
        hits.vid = hits.vid || (src.VID == device.vid && dst.VID == file.vid);
        hits.pid = hits.pid || (src.PID == device.pid && dst.PID == file.pid);
        // A source BCD of 0 hits on its own, whatever the device or file; the SUB pass below
        // treats a source SUB of 0 the same way.
        hits.bcd = hits.bcd || (src.BCD == device.bcd && dst.BCD == file.bcd) || src.BCD == 0;
        hits.sub = hits.sub || (src.SUB == device.sub && dst.SUB == file.sub) || src.SUB == 0;
    }
    return hits;
}

std::optional<size_t> FirstMatchingEraseRule(const PackageResources& package, const RuleIds& device) {
    for (size_t i = 0; i < package.EraseRuleCount(); ++i) {
        const EraseRule rule = package.EraseRuleAt(i);
        // VID and PID must match exactly; only BCD and SUB go through condition codes.
        if (rule.VID != device.vid || rule.PID != device.pid) continue;
        if (ConditionPasses(rule.bcd_code(), ConditionSide::Bcd, device.bcd, rule.BCD) &&
            ConditionPasses(rule.sub_code(), ConditionSide::Sub, device.sub, rule.SUB)) {
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace tarnwick
