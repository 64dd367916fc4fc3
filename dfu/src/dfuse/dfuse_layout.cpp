/*
 * Turns the memory-layout text in a DfuSe alternate-setting name into MemSegments, and looks up or
 * patches those segments. Cursor is a bounded reader over the text. parse_memory_layout reads
 * "@name", then each "/0x<address>/" block as a comma list of "<pages>*<size><mult><type>"
 * entries. Each valid entry becomes a segment that starts where the previous one in its block
 * ended. A bad entry is logged and dropped instead of failing the whole parse. fixup_dfuse_layout
 * is applied to an already parsed layout and edits its segment at 0x08000000 in place.
 */
#include "dfuse/dfuse_layout.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log.h"

namespace {

constexpr const char* kName = "parse_memory_layout";

// A bounded reader over the layout text.
class Cursor {
public:
    explicit Cursor(std::string_view text) : s_(text) {}

    bool at_end() const { return i_ >= s_.size(); }
    char peek() const { return at_end() ? '\0' : s_[i_]; }
    bool take(char c) {
        // peek() returns '\0' at the end, so without the at_end() test take('\0') would succeed
        // past the end.
        if (peek() != c || at_end()) return false;
        ++i_;
        return true;
    }
    bool take(std::string_view lit) {
        // substr clamps at the end of the text, so a literal longer than what remains does not
        // match.
        if (s_.substr(i_, lit.size()) != lit) return false;
        i_ += lit.size();
        return true;
    }
    char next() { return at_end() ? '\0' : s_[i_++]; }
    void skip_spaces() {
        while (!at_end() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }
    // Characters up to (not including) any of stop, or the end.
    std::string_view until(std::string_view stop) {
        const size_t b = i_;
        while (!at_end() && stop.find(s_[i_]) == std::string_view::npos) ++i_;
        return s_.substr(b, i_ - b);
    }
    // A decimal number after optional blanks; false when there is none or
    // it exceeds 32 bits.
    bool decimal(uint64_t* v) {
        skip_spaces();
        return digits(v, 10);
    }
    bool hex(uint64_t* v) { return digits(v, 16); }

private:
    // Reading stops at the first non-digit: "016K" in base 10 gives 16 and stops at 'K'. On
    // overflow it returns false with the cursor inside the number and *v unchanged.
    bool digits(uint64_t* v, int base) {
        uint64_t n = 0;
        size_t count = 0;
        while (!at_end()) {
            const char c = s_[i_];
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (base == 16 && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (base == 16 && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0) break;
            n = n * base + d;
            // n is at most UINT32_MAX before each step, so n * 16 + 15 still fits in 64 bits.
            if (n > UINT32_MAX) return false;
            ++i_;
            ++count;
        }
        *v = n;
        return count > 0;
    }

    std::string_view s_;
    size_t i_ = 0;
};

// 1024 & 1023 == 0, so 1024 passes; 0 is excluded explicitly.
bool power_of_two(uint64_t v) { return v != 0 && (v & (v - 1)) == 0; }

}  // namespace

MemLayout parse_memory_layout(const char* intf_name) {
    DFU_LogCallback log = dfu_global_log_sink();
    MemLayout layout;
    if (!intf_name) return layout;
    Cursor in{std::string_view(intf_name)};

    std::string_view name;
    // The name is everything from '@' up to '/', so "Internal Flash  " keeps its trailing blanks
    // and the comparison below is exact.
    if (in.take('@')) name = in.until("/");
    if (name.empty()) {
        // The number logged is 0 for a non-empty text and -1 for an empty one.
        DFU_LOG_AS(log, kName, "Could not read name, sscanf returned %d", intf_name[0] ? 0 : -1);
        return layout;
    }
    const std::string name_text(name);
    std::printf("DfuSe interface name: \"%s\"\n", name_text.c_str());
    const bool device_feature = name_text == "Device Feature";

    int count = 0;  // segments seen, for the messages
    // Each address block must begin with "/0x". The loop ends at the first point where the text
    // does not continue with one.
    while (in.take("/0x")) {
        uint64_t address = 0;
        if (!in.hex(&address) || !in.take('/')) break;

        for (;;) {
            uint64_t pages = 0, size = 0;
            // "04*016Kg" gives pages 4, size 16, mult 'K' and type_text "g".
            if (!in.decimal(&pages) || !in.take('*') || !in.decimal(&size)) break;
            const char mult = in.next();
            const std::string type_text(in.until(",/"));
            char type = 0;

            switch (mult) {
                case 'B':
                    break;
                case 'K':
                    // Even a size of UINT32_MAX times 1048576 fits in 64 bits, and the fits test
                    // below catches anything above 32 bits.
                    size *= 1024;
                    break;
                case 'M':
                    size *= 1048576;
                    break;
                // next() returns '\0' when the text ends right after the size.
                case '\0':
                    break;
                default:
                    // In "04*016g" the 'g' is read as the multiplier with nothing after it, so it
                    // becomes the type and the size stays at 16 bytes.
                    if (mult >= 'a' && mult <= 'g' && type_text.empty()) {
                        DFU_LOG_AS(log, kName,
                                   "Non-valid multiplier '%c', interpreted as type identifier instead", mult);
                        type = mult;
                    } else {
                        DFU_LOG_AS(log, kName, "Non-valid multiplier '%c', assuming bytes", mult);
                    }
                    break;
            }

            bool skip = false;
            if (!type_text.empty()) {
                if (type_text.size() != 1 || type_text == "/") {
                    DFU_LOG_AS(log, kName, "Parsing type identifier '%s' failed for segment %i",
                               type_text.c_str(), count);
                    skip = true;
                } else {
                    type = type_text[0];
                }
            }
            // An entry with no type gets 'e' when the name is exactly "Device Feature"; otherwise
            // the entry is dropped.
            if (!skip && type == 0 && device_feature) type = 'e';
            if (!skip && type == 0) {
                DFU_LOG_AS(log, kName, "No valid type for segment %d\n", count);
                skip = true;
            }

            if (!skip) {
                // Both factors fit 32 bits, so their product cannot wrap.
                const bool fits = size <= UINT32_MAX;
                const uint64_t extent = fits ? pages * size : 0;
                // The pages == 0 test comes before the address sum, which keeps address + 0 - 1
                // from being reached.
                if (!fits || pages == 0 || !power_of_two(size) || address + extent - 1 > UINT32_MAX) {
                    DFU_LOG_AS(log, kName, "Invalid size %llu*%llu for segment %d",
                               static_cast<unsigned long long>(pages), static_cast<unsigned long long>(size),
                               count);
                    ++count;
                    // Skipping to the next '/' lets the outer loop look for a following "/0x"
                    // block.
                    in.until("/");  // later addresses of this block are unknown
                    break;
                }
                MemSegment seg;
                seg.start = static_cast<uint32_t>(address);
                seg.end = static_cast<uint32_t>(address + extent - 1);
                seg.pagesize = static_cast<uint32_t>(size);
                // Only the low three bits of the type character are kept: 'g' gives 7 (readable,
                // erasable, writeable), 'e' gives 5, and 'a' gives 1.
                seg.memtype = static_cast<uint32_t>(type) & 7;
                layout.push_back(seg);
                // For example, four 16 KiB pages at 0x08000000 move the next start to 0x08010000.
                address += extent;
            }
            ++count;
            if (!in.take(',')) break;
        }
    }
    return layout;
}

// The search is linear in text order, so when segments overlap the earliest one wins.
const MemSegment* find_segment(const MemLayout& layout, uint32_t address) {
    for (const MemSegment& seg : layout) {
        if (seg.start <= address && address <= seg.end) return &seg;
    }
    return nullptr;
}

void fixup_dfuse_layout(const DfuInterface* dif, MemLayout* layout) {
    if (!dif || !layout) return;
    const std::string& serial = dif->serial_name;
    // Only a device with these vendor, product and altsetting values and a 4-character serial text
    // shaped '3', ?, ?, 'J' is changed. The third character of the serial text selects the page
    // count.
    if (dif->vendor != 0x28E9 || dif->product != 0x0189 || dif->altsetting != 0 || serial.size() != 4 ||
        serial[0] != '3' || serial[3] != 'J') {
        return;
    }
    std::printf("Found GD32VF103, which reports a bad page size and count for its internal memory.\n");
    constexpr uint32_t kStart = 0x08000000;
    MemSegment* seg = nullptr;
    // The loop does not stop at the first match, so the last segment starting at kStart is the one
    // edited.
    for (MemSegment& s : *layout) {
        if (s.start == kStart) seg = &s;
    }
    if (!seg) {
        DFU_LOG_AS(dfu_global_log_sink(), "fixup_dfuse_layout",
                   "Could not fix GD32VF103 layout because there is no segment at 0x%08x", kStart);
        return;
    }
    uint32_t pages;
    switch (serial[2]) {
        case 'B':
            pages = 128;
            break;
        case '8':
            pages = 64;
            break;
        case '6':
            pages = 32;
            break;
        case '4':
            pages = 16;
            break;
        default:
            DFU_LOG_AS(dfu_global_log_sink(), "fixup_dfuse_layout",
                       "Unknown flash size '%c' in part number; defaulting to 128KB.", serial[2]);
            pages = 128;
            break;
    }
    seg->pagesize = 1024;
    // For example, '8' gives 64 pages, so the end becomes 0x0800FFFF.
    seg->end = seg->start + 1024 * pages - 1;
    std::printf("Fixed layout based on part number: page size %d, count %d.\n", 1024,
                static_cast<int>(pages));
}
