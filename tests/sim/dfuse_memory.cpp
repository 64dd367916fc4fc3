/*
 * Holds a simulated DfuSe memory as a map of pages keyed by start address, built from a layout
 * definition. Every access finds its page through find, and multi-byte operations go byte by byte,
 * so they may cross page boundaries. write checks all of its bytes before poke stores any of them.
 * read and peek differ only in that read respects the readable bit and may return a short result.
 */
#include "sim/dfuse_memory.h"

#include <cstdio>

namespace sim {

std::string DfuseLayoutDef::text() const {
    std::string t = "@" + name;
    for (const DfuseBlockDef& b : blocks) {
        // Example: 4 pages of 1024 bytes of type 'g' give "04*001Kg"; 512-byte pages are not whole
        // kilobytes and print as "512B".
        char head[32];
        std::snprintf(head, sizeof head, "/0x%08X/", b.address);
        t += head;
        for (size_t i = 0; i < b.segments.size(); ++i) {
            const DfuseSegmentDef& s = b.segments[i];
            const bool kilo = s.page_size % 1024 == 0;
            char seg[48];
            std::snprintf(seg, sizeof seg, "%s%02u*%03u%c%c", i ? "," : "", s.pages,
                          kilo ? s.page_size / 1024 : s.page_size, kilo ? 'K' : 'B', s.type);
            t += seg;
        }
    }
    return t;
}

DfuseMemory::DfuseMemory(const DfuseLayoutDef& layout, uint8_t fill) {
    for (const DfuseBlockDef& b : layout.blocks) {
        uint64_t address = b.address;
        for (const DfuseSegmentDef& s : b.segments) {
            // Pages are laid out back to back from the block address. A segment stops early once a
            // page would extend past 4 GiB.
            for (uint32_t i = 0; i < s.pages && address + s.page_size - 1 <= UINT32_MAX; ++i) {
                Page p;
                p.start = static_cast<uint32_t>(address);
                p.size = s.page_size;
                // 'g' & 7 is 7 (readable, erasable and writeable), and 'a' & 7 is 1 (readable
                // only).
                p.type = static_cast<uint8_t>(s.type) & 7;
                p.bytes.assign(s.page_size, fill);
                pages_[p.start] = std::move(p);
                address += s.page_size;
            }
        }
    }
    pointer = default_pointer();
}

DfuseMemory::Page* DfuseMemory::find(uint32_t address) {
    // The last page starting at or below the address is the only candidate. Example: for a page at
    // 0x1000 of size 0x400, address 0x1400 is outside it, unless another page starts at 0x1400.
    auto it = pages_.upper_bound(address);
    if (it == pages_.begin()) return nullptr;
    --it;
    Page& p = it->second;
    return uint64_t(address) < uint64_t(p.start) + p.size ? &p : nullptr;
}

const DfuseMemory::Page* DfuseMemory::page_at(uint32_t address) const {
    return const_cast<DfuseMemory*>(this)->find(address);
}

std::optional<std::vector<uint8_t>> DfuseMemory::peek(uint32_t address, uint32_t n) const {
    std::vector<uint8_t> out;
    out.reserve(n);
    uint64_t a = address;
    while (out.size() < n) {
        const Page* p = a > UINT32_MAX ? nullptr : page_at(static_cast<uint32_t>(a));
        if (!p) return std::nullopt;
        out.push_back(p->bytes[a - p->start]);
        ++a;
    }
    return out;
}

bool DfuseMemory::poke(uint32_t address, std::span<const uint8_t> data) {
    // Stops at the first byte that has no page, and the bytes before it stay stored.
    for (size_t i = 0; i < data.size(); ++i) {
        if (uint64_t(address) + i > UINT32_MAX) return false;
        Page* p = find(static_cast<uint32_t>(address + i));
        if (!p) return false;
        p->bytes[address + i - p->start] = data[i];
    }
    return true;
}

bool DfuseMemory::erase_page(uint32_t address) {
    Page* p = find(address);
    // Any address inside an erasable page erases the whole page to 0xFF and logs the page's start.
    if (!p || !(p->type & kErasable)) return false;
    std::fill(p->bytes.begin(), p->bytes.end(), 0xFF);
    ++p->erases;
    erase_log.push_back(p->start);
    return true;
}

void DfuseMemory::mass_erase() {
    // Pages that cannot be erased are skipped, and erase_log is left untouched.
    for (auto& [start, p] : pages_) {
        if (!(p.type & kErasable)) continue;
        std::fill(p.bytes.begin(), p.bytes.end(), 0xFF);
        ++p.erases;
    }
    ++mass_erases;
}

bool DfuseMemory::write(uint32_t address, std::span<const uint8_t> data) {
    // Check everything first: a refused write changes nothing.
    for (size_t i = 0; i < data.size(); ++i) {
        if (uint64_t(address) + i > UINT32_MAX) return false;
        const Page* p = page_at(static_cast<uint32_t>(address + i));
        if (!p || !(p->type & kWriteable)) return false;
        // Erasable pages take only bytes that are still 0xFF; a page that is writeable but not
        // erasable is overwritten freely.
        if ((p->type & kErasable) && p->bytes[address + i - p->start] != 0xFF) return false;
    }
    return poke(address, data);
}

std::optional<std::vector<uint8_t>> DfuseMemory::read(uint32_t address, uint32_t n) const {
    const Page* first = page_at(address);
    if (!first || !(first->type & kReadable)) return std::nullopt;
    std::vector<uint8_t> out;
    out.reserve(n);
    uint64_t a = address;
    // Stops at a gap or an unreadable page, so the result may hold fewer than n bytes.
    while (out.size() < n && a <= UINT32_MAX) {
        const Page* p = page_at(static_cast<uint32_t>(a));
        if (!p || !(p->type & kReadable)) break;
        out.push_back(p->bytes[a - p->start]);
        ++a;
    }
    return out;
}

}  // namespace sim
