// Our own HID report-descriptor parser: top-level usage, report lengths and
// value capabilities, as the HID class driver of other systems reports them.
#include <algorithm>
#include <cerrno>
#include <map>
#include <tuple>
#include <utility>

#include "hid/hid.h"

namespace zelm::hid {
namespace {

// Limit on both collection nesting and Push depth; going deeper fails the parse.
constexpr size_t kMaxDepth = 32;
// 16384 bytes in bits, the longest report allowed.
constexpr uint64_t kMaxReportBits = 16384ull * 8;

enum ItemType : uint8_t { kMain = 0, kGlobal = 1, kLocal = 2 };

enum MainTag : uint8_t { kInput = 8, kOutput = 9, kCollection = 10, kFeature = 11, kEndCollection = 12 };

enum GlobalTag : uint8_t {
    kUsagePage = 0,
    kReportSize = 7,
    kReportId = 8,
    kReportCount = 9,
    kPush = 10,
    kPop = 11,
};

enum LocalTag : uint8_t { kUsage = 0, kUsageMinimum = 1, kUsageMaximum = 2 };

struct Globals {
    uint16_t usage_page = 0;
    uint32_t report_size = 0;
    uint32_t report_count = 0;
    uint8_t report_id = 0;
};

// A usage as written: a 4-byte item carries its own page.
struct LocalUsage {
    // The item data as written; a 4-byte item holds the usage page in its high 16 bits.
    uint32_t value = 0;
    bool extended = false;

    // E.g. a 4-byte usage 0x000D0042 gives page 0x000D and id 0x0042 whatever the current page; a
    // shorter item takes the current page.
    uint16_t page(uint16_t current) const { return extended ? static_cast<uint16_t>(value >> 16) : current; }
    uint16_t id() const { return static_cast<uint16_t>(value & 0xFFFF); }
};

struct Locals {
    std::vector<LocalUsage> usages;
    std::optional<LocalUsage> minimum;
    std::optional<LocalUsage> maximum;
};

// Walks the items once, keeping global and local state as HID items define it; run() does not
// reset this state, so each parse uses a fresh Parser.
class Parser {
public:
    std::optional<ReportDescriptorInfo> run(std::span<const uint8_t> bytes);

private:
    bool main_item(uint8_t tag, uint32_t data);
    bool global_item(uint8_t tag, uint32_t data, size_t size);
    void local_item(uint8_t tag, uint32_t data, size_t size);
    bool add_field(ReportType type, uint32_t flags);

    ReportDescriptorInfo info_;
    Globals globals_;
    std::vector<Globals> pushed_;
    Locals locals_;
    std::vector<uint16_t> open_collections_;  // link collection indices
    uint16_t collections_ = 0;
    bool have_top_level_ = false;
    uint16_t current_top_ = kNoTopLevelCollection;  // the open top-level collection
    // Bits of each (report type, report id) across the whole descriptor, summed over its main
    // items.
    std::map<std::pair<ReportType, uint8_t>, uint64_t> report_bits_;
    // Bits of each report within each top-level collection.
    std::map<std::tuple<uint16_t, ReportType, uint8_t>, uint64_t> top_report_bits_;
};

// Report lengths and value-capability counts of `caps` from the bits of
// each report and the value capabilities that belong to it.
template <class Bits, class Values>
void fill_caps(Caps& caps, const Bits& report_bits, const Values& value_caps) {
    // A report's length is its bits rounded up to bytes plus the id byte, e.g. 20 input bits give
    // 3 + 1 = 4; the longest report of each type wins.
    for (const auto& [type, bits] : report_bits) {
        const auto length = static_cast<uint16_t>((bits + 7) / 8 + 1);
        uint16_t* slot = type == ReportType::input    ? &caps.input_report_byte_length
                         : type == ReportType::output ? &caps.output_report_byte_length
                                                      : &caps.feature_report_byte_length;
        *slot = std::max(*slot, length);
    }
    for (const ValueCaps& v : value_caps) {
        uint16_t* count = v.report_type == ReportType::input    ? &caps.number_input_value_caps
                          : v.report_type == ReportType::output ? &caps.number_output_value_caps
                                                                : &caps.number_feature_value_caps;
        if (*count < 0xFFFF) ++*count;
    }
}

// Decodes each item's prefix and data, hands it to the main, global or local handler, then derives
// caps for the whole descriptor and each top-level collection.
std::optional<ReportDescriptorInfo> Parser::run(std::span<const uint8_t> bytes) {
    size_t pos = 0;
    while (pos < bytes.size()) {
        const uint8_t prefix = bytes[pos++];
        // E.g. bytes FE 02, a tag byte and two data bytes are skipped whole, five bytes in all.
        if (prefix == 0xFE) {  // long item: size, tag, data; nothing we use
            // Size checks compare against the bytes left, so a cut-off item fails without reading
            // past the span.
            if (bytes.size() - pos < 2) return std::nullopt;
            const size_t size = bytes[pos];
            pos += 2;
            if (bytes.size() - pos < size) return std::nullopt;
            pos += size;
            continue;
        }
        static constexpr size_t kSizes[4] = {0, 1, 2, 4};
        // E.g. prefix 0x75 gives 1 data byte, type 1 (global) and tag 7 (report size); bits 0-1
        // index kSizes.
        const size_t size = kSizes[prefix & 0x03];
        if (bytes.size() - pos < size) return std::nullopt;
        uint32_t data = 0;
        // Data is little-endian and zero-extended: bytes 0xFF 0x00 read as 255, never as negative.
        for (size_t i = 0; i < size; ++i) data |= static_cast<uint32_t>(bytes[pos + i]) << (8 * i);
        pos += size;

        const uint8_t type = (prefix >> 2) & 0x03;
        const uint8_t tag = prefix >> 4;
        bool ok = true;
        if (type == kMain) {
            ok = main_item(tag, data);
        } else if (type == kGlobal) {
            ok = global_item(tag, data, size);
        } else if (type == kLocal) {
            local_item(tag, data, size);
        }
        if (!ok) return std::nullopt;
    }
    if (!open_collections_.empty()) return std::nullopt;

    std::vector<std::pair<ReportType, uint64_t>> bits;
    // The report id is dropped, so fill_caps keeps the longest report of each type over all ids.
    for (const auto& [key, n] : report_bits_) bits.emplace_back(key.first, n);
    fill_caps(info_.caps, bits, info_.value_caps);

    // Each collection's own reports and value capabilities, in one pass each.
    std::vector<std::vector<std::pair<ReportType, uint64_t>>> top_bits(info_.collections.size());
    // Every key's collection index is below collections.size(), since current_top_ only ever holds
    // the index of a collection already pushed.
    for (const auto& [key, n] : top_report_bits_)
        top_bits[std::get<0>(key)].emplace_back(std::get<1>(key), n);
    std::vector<std::vector<ValueCaps>> top_values(info_.collections.size());
    for (const ValueCaps& v : info_.value_caps)
        if (v.top_level_collection != kNoTopLevelCollection) top_values[v.top_level_collection].push_back(v);
    for (size_t t = 0; t < info_.collections.size(); ++t)
        fill_caps(info_.collections[t].caps, top_bits[t], top_values[t]);
    return std::move(info_);
}

// Input, Output and Feature add a field; Collection and End Collection track nesting; every main
// item then clears the locals.
bool Parser::main_item(uint8_t tag, uint32_t data) {
    bool ok = true;
    switch (tag) {
        case kInput:
            ok = add_field(ReportType::input, data);
            break;
        case kOutput:
            ok = add_field(ReportType::output, data);
            break;
        case kFeature:
            ok = add_field(ReportType::feature, data);
            break;
        case kCollection: {
            // Checked before anything is recorded, so a 33rd nesting level fails the parse.
            if (open_collections_.size() >= kMaxDepth) return false;
            if (open_collections_.empty()) {
                TopLevelCollection top;
                if (!locals_.usages.empty()) {
                    // The collection's usage is the first Usage local before it; with none, the
                    // current page and usage 0.
                    top.usage_page = locals_.usages.front().page(globals_.usage_page);
                    top.usage = locals_.usages.front().id();
                } else {
                    top.usage_page = globals_.usage_page;
                }
                top.caps.usage_page = top.usage_page;
                top.caps.usage = top.usage;
                top.first_link_collection = collections_;
                if (!have_top_level_) {
                    have_top_level_ = true;
                    info_.caps.usage_page = top.usage_page;
                    info_.caps.usage = top.usage;
                }
                // Only indices below kNoTopLevelCollection are kept; a collection past that is not
                // listed, and its fields count as outside every top-level collection.
                current_top_ = info_.collections.size() < kNoTopLevelCollection
                                   ? static_cast<uint16_t>(info_.collections.size())
                                   : kNoTopLevelCollection;
                if (current_top_ != kNoTopLevelCollection) info_.collections.push_back(top);
            }
            // Every collection, nested or not, takes the next link index, so indices follow
            // descriptor order.
            open_collections_.push_back(collections_);
            if (collections_ < 0xFFFF) ++collections_;
            break;
        }
        case kEndCollection:
            if (open_collections_.empty()) return false;
            open_collections_.pop_back();
            // Closing the outermost collection ends the top-level one; later fields belong to
            // none.
            if (open_collections_.empty()) current_top_ = kNoTopLevelCollection;
            break;
        default:
            break;
    }
    locals_ = Locals{};
    return ok;
}

// Adds the field's bits to its report's totals and records value capabilities for a variable,
// non-constant field wider than one bit; false only when a report exceeds kMaxReportBits.
bool Parser::add_field(ReportType type, uint32_t flags) {
    // Widened to 64 bits so a 32-bit size times a 32-bit count cannot overflow before the limit
    // check.
    const uint64_t bits = static_cast<uint64_t>(globals_.report_size) * globals_.report_count;
    if (bits != 0) {
        uint64_t& total = report_bits_[{type, globals_.report_id}];
        total += bits;
        if (total > kMaxReportBits) return false;
        if (current_top_ != kNoTopLevelCollection)
            top_report_bits_[{current_top_, type, globals_.report_id}] += bits;
    }

    const bool constant = flags & 0x01;
    const bool variable = flags & 0x02;
    // Flag bit 0 is Constant and bit 1 Variable; arrays, constants, 1-bit fields and zero counts
    // take space but add no value capability.
    if (constant || !variable || globals_.report_size <= 1 || globals_.report_count == 0) return true;

    ValueCaps base;
    base.report_type = type;
    base.report_id = globals_.report_id;
    base.usage_page = globals_.usage_page;
    base.link_collection = open_collections_.empty() ? 0 : open_collections_.back();
    base.top_level_collection = current_top_;
    base.bit_size = globals_.report_size;
    base.report_count = globals_.report_count;

    // A Usage Minimum and Maximum give one range entry on the minimum's page; single Usages
    // alongside are then ignored.
    if (locals_.minimum && locals_.maximum) {
        ValueCaps v = base;
        v.usage_page = locals_.minimum->page(globals_.usage_page);
        v.usage_min = locals_.minimum->id();
        v.usage_max = locals_.maximum->id();
        v.is_range = true;
        info_.value_caps.push_back(v);
        return true;
    }
    if (locals_.usages.empty()) {
        info_.value_caps.push_back(base);
        return true;
    }
    // One entry per usage; the last one takes the fields that remain.
    const size_t used = std::min<size_t>(locals_.usages.size(), globals_.report_count);
    for (size_t i = 0; i < used; ++i) {
        ValueCaps v = base;
        v.usage_page = locals_.usages[i].page(globals_.usage_page);
        v.usage_min = v.usage_max = locals_.usages[i].id();
        v.report_count = i + 1 == used ? globals_.report_count - static_cast<uint32_t>(i) : 1;
        info_.value_caps.push_back(v);
    }
    return true;
}

bool Parser::global_item(uint8_t tag, uint32_t data, size_t size) {
    switch (tag) {
        case kUsagePage:
            globals_.usage_page = static_cast<uint16_t>(data);
            break;
        case kReportSize:
            globals_.report_size = data;
            break;
        case kReportCount:
            globals_.report_count = data;
            break;
        case kReportId:
            // A report id must come with a data byte and lie from 1 to 255; otherwise the parse
            // fails.
            if (size == 0 || data == 0 || data > 0xFF) return false;
            globals_.report_id = static_cast<uint8_t>(data);
            info_.numbered_reports = true;
            break;
        case kPush:
            // Push saves the whole global state and Pop restores it, so a report id or usage page
            // set between them is undone.
            if (pushed_.size() >= kMaxDepth) return false;
            pushed_.push_back(globals_);
            break;
        case kPop:
            if (pushed_.empty()) return false;
            globals_ = pushed_.back();
            pushed_.pop_back();
            break;
        default:
            break;
    }
    return true;
}

void Parser::local_item(uint8_t tag, uint32_t data, size_t size) {
    // Only a 4-byte usage carries its own page; shorter ones take the usage page current when the
    // field is added.
    const LocalUsage usage{data, size == 4};
    switch (tag) {
        case kUsage:
            if (locals_.usages.size() < 0xFFFF) locals_.usages.push_back(usage);
            break;
        case kUsageMinimum:
            locals_.minimum = usage;
            break;
        case kUsageMaximum:
            locals_.maximum = usage;
            break;
        default:
            break;
    }
}

}  // namespace

// Linear scan in descriptor order; a range entry matches any usage from usage_min to usage_max.
std::vector<ValueCaps> ReportDescriptorInfo::find_value_caps(ReportType type, uint16_t usage_page,
                                                             uint16_t usage) const {
    std::vector<ValueCaps> found;
    for (const auto& v : value_caps) {
        if (v.report_type != type) continue;
        if (usage_page != 0 && v.usage_page != usage_page) continue;
        if (usage != 0 && (usage < v.usage_min || usage > v.usage_max)) continue;
        found.push_back(v);
    }
    return found;
}

// Returns the first match; usage_page is compared exactly, so 0 matches only collections on page
// 0.
std::optional<ReportDescriptorInfo> ReportDescriptorInfo::top_level_collection(uint16_t usage_page,
                                                                               uint16_t usage) const {
    for (uint16_t t = 0; t < collections.size(); ++t) {
        const TopLevelCollection& top = collections[t];
        if (top.usage_page != usage_page || (usage != 0 && top.usage != usage)) continue;
        ReportDescriptorInfo view;
        view.caps = top.caps;
        view.numbered_reports = numbered_reports;
        view.collections = {top};
        view.collections.front().first_link_collection = 0;
        for (const ValueCaps& v : value_caps) {
            if (v.top_level_collection != t) continue;
            ValueCaps own = v;
            // Rebases link indices so the collection itself is 0, e.g. index 5 inside a collection
            // begun at 3 becomes 2; its fields never have an index below its start.
            own.link_collection = static_cast<uint16_t>(v.link_collection - top.first_link_collection);
            own.top_level_collection = 0;
            view.value_caps.push_back(own);
        }
        return view;
    }
    return std::nullopt;
}

std::optional<ReportDescriptorInfo> parse_report_descriptor(std::span<const uint8_t> bytes) {
    return Parser{}.run(bytes);
}

// Read through the device (hidraw, or a program's own stand-in) and parsed
// here, so that each reading parses alike.
std::optional<ReportDescriptorInfo> Device::report_descriptor_info(int& error) const {
    std::vector<uint8_t> bytes;
    error = read_report_descriptor(bytes);
    if (error != 0) return std::nullopt;
    auto info = parse_report_descriptor(bytes);
    if (!info) error = EPROTO;
    return info;
}

}  // namespace zelm::hid
