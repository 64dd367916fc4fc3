/*
 * Fills SlotIdTables from a resource module's table. EnumerateSlots clears the tables and walks
 * every type. EnumEditorTypeProc hands the names of the string-named types "NAME", "BIN" and "LEN"
 * to the matching name callback. Each callback stores a slot id at index id minus kFirstSlotId,
 * and only the NAME callback also counts.
 */
#include "package/slot_ids.h"

namespace zelm::builder {

using zelm::res::ResId;
using zelm::res::ResourceModule;

namespace {

// The table index of a slot id, or false for ids that are no slots.
bool slot_index(const ResId& name, size_t& index) {
    // Example: id 1005 gives index 5. Id 999 is refused here, and id 2000 gives index 1000, which
    // fails the bound below.
    if (!name.is_int() || name.int_id() < kFirstSlotId) return false;
    index = name.int_id() - kFirstSlotId;
    return index < kSlotIdTableSize;
}

}  // namespace

uint32_t SlotIdTables::last_bin_id() const {
    // Scans downward from the top entry. Slot ids are at least 1000, so 0 can only mean an empty
    // entry.
    for (size_t i = bin.size(); i-- > 0;)
        if (bin[i]) return bin[i];
    return 0;
}

bool EnumEditorNameProc(const ResId& name, SlotIdTables& tables) {
    size_t i = 0;
    if (slot_index(name, i)) {
        tables.name[i] = name.int_id();
        // Counts every in-range NAME id reported, whether or not its entry was already set.
        ++tables.name_count;
    }
    return true;
}

bool EnumEditorBinProc(const ResId& name, SlotIdTables& tables) {
    size_t i = 0;
    if (slot_index(name, i)) tables.bin[i] = name.int_id();
    return true;
}

bool EnumEditorLenProc(const ResId& name, SlotIdTables& tables) {
    size_t i = 0;
    if (slot_index(name, i)) tables.len[i] = name.int_id();
    return true;
}

bool EnumEditorTypeProc(const ResourceModule& module, const ResId& type, SlotIdTables& tables) {
    // Integer-typed resources are skipped because slot types are named by strings.
    if (type.is_int()) return true;
    bool (*proc)(const ResId&, SlotIdTables&) = nullptr;
    if (type.name() == "NAME")
        proc = EnumEditorNameProc;
    else if (type.name() == "BIN")
        proc = EnumEditorBinProc;
    else if (type.name() == "LEN")
        proc = EnumEditorLenProc;
    if (!proc) return true;
    for (const ResId& name : module.table().names(type))
        if (!proc(name, tables)) break;
    return true;
}

void EnumerateSlots(const ResourceModule& module, SlotIdTables& tables) {
    tables.clear();
    for (const ResId& type : module.table().types())
        if (!EnumEditorTypeProc(module, type, tables)) break;
}

}  // namespace zelm::builder
