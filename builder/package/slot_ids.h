// The firmware slots of a program copy: three resources "NAME", "BIN" and
// "LEN" per slot, ids 1000 to 1999, slot k at id 1000 + k.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "resources/resources.h"

namespace zelm::builder {

inline constexpr uint32_t kFirstSlotId = 1000;
inline constexpr size_t kSlotIdTableSize = 1000;

// The slot id of list position k (k below kSlotIdTableSize).
inline constexpr uint32_t SlotIdOf(size_t position) { return kFirstSlotId + static_cast<uint32_t>(position); }

// The ids found by the last enumeration: entry id - 1000 holds id, 0 where
// there is none. name_count counts the NAME ids.
struct SlotIdTables {
    std::array<uint32_t, kSlotIdTableSize> name{};
    std::array<uint32_t, kSlotIdTableSize> bin{};
    std::array<uint32_t, kSlotIdTableSize> len{};
    size_t name_count = 0;

    void clear() { *this = SlotIdTables{}; }
    // The highest BIN id recorded, 0 when none.
    uint32_t last_bin_id() const;
};

// Enumeration callbacks (EnumResourceTypes / EnumResourceNames). Each returns
// true to go on. The type callback ignores integer types and enumerates the
// names of "NAME", "BIN" and "LEN" with the matching name callback; the name
// callbacks record ids 1000..1999 only, other ids are no slots.
bool EnumEditorTypeProc(const zelm::res::ResourceModule& module, const zelm::res::ResId& type,
                        SlotIdTables& tables);
bool EnumEditorNameProc(const zelm::res::ResId& name, SlotIdTables& tables);
bool EnumEditorBinProc(const zelm::res::ResId& name, SlotIdTables& tables);
bool EnumEditorLenProc(const zelm::res::ResId& name, SlotIdTables& tables);

// Clears the tables and enumerates every type of the module.
void EnumerateSlots(const zelm::res::ResourceModule& module, SlotIdTables& tables);

}  // namespace zelm::builder
