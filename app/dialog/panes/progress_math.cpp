/*
 * Turns byte and flash counts into percentages: each function normalises its counts and hands them
 * to ScaledProgress, which keeps 10 % for the start.
 */
#include "panes/progress_math.h"

#include <algorithm>

namespace tarnwick {

uint32_t ScaledProgress(uint64_t done, uint64_t total) {
    if (total == 0) total = 1;
    // The 128-bit product cannot overflow; 50 of 100 gives 45 + 10 = 55, and done above total
    // clamps to 100.
    unsigned __int128 scaled = static_cast<unsigned __int128>(done) * 90 / total + 10;
    return static_cast<uint32_t>(std::min<unsigned __int128>(scaled, 100));
}

uint32_t DfuProgressPercent(int64_t done, int64_t total) {
    uint64_t d = done < 0 ? 0 : static_cast<uint64_t>(done);
    uint64_t t = total < 0 ? 0 : static_cast<uint64_t>(total);
    // Done 200 and total 100 make total 201, giving 89 + 10 = 99.
    if (t < d) t = d == UINT64_MAX ? d : d + 1;
    if (d == 0 && t == 0) t = 1;
    return ScaledProgress(d, t);
}

uint32_t CountProgressPercent(uint64_t count, uint64_t& runningMaximum) {
    if (runningMaximum < count) runningMaximum = count == UINT64_MAX ? count : count + 1;
    if (runningMaximum == 0) runningMaximum = 1;
    return ScaledProgress(count, runningMaximum);
}

}  // namespace tarnwick
