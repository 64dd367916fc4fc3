// Progress percentages of the library's byte counts and of the camera
// library's flash counts. 10 % at the start, 90 % spread over the work,
// always within 0..100 and computed without overflow for any count.
#pragma once

#include <cstdint>

namespace tarnwick {

// 10 + done * 90 / total, with total 0 taken as 1, clamped to 0..100.
uint32_t ScaledProgress(uint64_t done, uint64_t total);

// The library's progress report: a negative count counts as 0; when total
// is less than done it becomes done + 1; both 0 give total 1.
uint32_t DfuProgressPercent(int64_t done, int64_t total);

// A count against a running maximum that the caller sets before the
// operation (the flash size): a count beyond the maximum raises it to
// count + 1, a maximum of 0 becomes 1. Used by every count-based progress
// (flash reading and the sector erase).
uint32_t CountProgressPercent(uint64_t count, uint64_t& runningMaximum);

}  // namespace tarnwick
