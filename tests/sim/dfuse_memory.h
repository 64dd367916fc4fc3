// The memory of a simulated DfuSe device: segments of pages with a type
// (readable, erasable, writeable), an address pointer, page and mass erase,
// and writes that fail on memory that is not erased or not writeable.
//
// DfuseLayoutDef describes the memory and gives the layout text that the
// device shows as the name of its DFU alternate setting
// ("@Internal Flash /0x08000000/04*001Kg,04*002Ka").
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

struct DfuseSegmentDef {
    uint32_t pages = 1;
    uint32_t page_size = 1024;  // bytes
    char type = 'g';            // 'a'..'g': bit 0 readable, bit 1 erasable, bit 2 writeable
};

// One address block: segments laid out one after the other from address.
struct DfuseBlockDef {
    uint32_t address = 0;
    std::vector<DfuseSegmentDef> segments;
};

struct DfuseLayoutDef {
    std::string name = "Internal Flash  ";
    std::vector<DfuseBlockDef> blocks;

    // "@<name>/0x<address>/<pages>*<size><K|B><type>,.../0x<address>/..."
    std::string text() const;
};

class DfuseMemory {
public:
    struct Page {
        uint32_t start = 0;
        uint32_t size = 0;
        uint8_t type = 0;     // low three bits of the type letter
        unsigned erases = 0;  // how often the page was erased
        std::vector<uint8_t> bytes;
    };
    static constexpr uint8_t kReadable = 1, kErasable = 2, kWriteable = 4;

    DfuseMemory() = default;
    // Every page starts programmed with `fill` (0x00: not erased).
    explicit DfuseMemory(const DfuseLayoutDef& layout, uint8_t fill = 0x00);

    uint32_t pointer = 0;  // the address pointer (SET_ADDRESS)
    unsigned mass_erases = 0;
    unsigned unprotects = 0;
    std::vector<uint32_t> erase_log;  // page starts in erase order (ERASE_PAGE)

    uint32_t default_pointer() const { return pages_.empty() ? 0 : pages_.begin()->first; }
    const Page* page_at(uint32_t address) const;
    // Bytes [address, address + n) when every page on the way exists (no type
    // check); nullopt otherwise. For test assertions.
    std::optional<std::vector<uint8_t>> peek(uint32_t address, uint32_t n) const;
    // Stores bytes regardless of type and erase state (test set-up).
    bool poke(uint32_t address, std::span<const uint8_t> data);

    // Device operations; false when refused (no page, wrong type, not erased).
    bool erase_page(uint32_t address);
    void mass_erase();
    bool write(uint32_t address, std::span<const uint8_t> data);
    // Up to n readable bytes from address (fewer at the end of readable
    // memory); nullopt when address itself is not readable.
    std::optional<std::vector<uint8_t>> read(uint32_t address, uint32_t n) const;

private:
    Page* find(uint32_t address);
    std::map<uint32_t, Page> pages_;  // by start
};

}  // namespace sim
