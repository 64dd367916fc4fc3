/*
 * Evaluates one package condition. A zero record value passes outright; otherwise the device value
 * on the left is compared with the record by code, and ConditionLabel gives each code's text.
 */
#include "package/condition_code.h"

namespace tarnwick {

bool ConditionPasses(uint8_t code, ConditionSide side, uint32_t device, uint16_t record) {
    if (record == 0) return true;
    const uint32_t r = record;
    switch (code) {
        case 1:
            return device != r;
        case 2:
            // With code 2, device 0x0200 and record 0x0100 pass on the Bcd side and fail on the
            // Sub side.
            return side == ConditionSide::Bcd ? device > r : device < r;
        case 3:
            return device >= r;
        case 4:
            return side == ConditionSide::Bcd ? device < r : device > r;
        case 5:
            return device <= r;
        default:
            return device == r;
    }
}

const char* ConditionLabel(uint8_t code) {
    static constexpr const char* kLabels[] = {"==", "!=", ">", ">=", "<", "<="};
    return code < 6 ? kLabels[code] : "";
}

}  // namespace tarnwick
