// ConditionCode: how a device value compares with a record value in the
// package's firmware conditions (the scan) and erase rules (the download).
// The device value stands on the left; a record value of 0 always passes.
#pragma once

#include <cstdint>

namespace tarnwick {

enum class ConditionSide : uint8_t { Bcd, Sub };

// 0 "==", 1 "!=", 2 ">", 3 ">=", 4 "<", 5 "<="; any other code compares
// for equality. On the SUB side codes 2 and 4 compare the other way round
// (2: device below record, 4: device above record). BCD values are 16-bit;
// the device SUB is the 32-bit sub-version, the record's a 16-bit word.
bool ConditionPasses(uint8_t code, ConditionSide side, uint32_t device, uint16_t record);

// The label the builder shows for a code ("==" .. "<="), "" for others.
const char* ConditionLabel(uint8_t code);

}  // namespace tarnwick
