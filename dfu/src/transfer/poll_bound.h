// Bounds a loop that polls a device's status: by a deadline on the process
// clock, and by the number of polls in a row that let no time pass (a device
// that keeps asking for a zero wait never moves the clock).
#pragma once

#include <cstdint>

#include "system/system.h"

// Longest a device may keep one request busy (a block, a command, a
// manifestation) before the host gives up.
constexpr uint64_t kDfuBusyBudgetMs = 300'000;
// Polls in a row with a zero wait before the host gives up.
constexpr unsigned kDfuMaxInstantPolls = 1000;

class PollBound {
public:
    explicit PollBound(uint64_t budget_ms = kDfuBusyBudgetMs,
                       unsigned max_instant_polls = kDfuMaxInstantPolls)
        : end_(zelm::sys::now_ms() + budget_ms), max_instant_(max_instant_polls) {}

    // Waits ms before the next poll (sleeps only when ms is non-zero).
    // False, without sleeping, when that wait would end past the deadline or
    // too many polls in a row came without a wait.
    bool wait(uint32_t ms) {
        const uint64_t now = zelm::sys::now_ms();
        if (now >= end_ || ms > end_ - now) return false;
        if (ms == 0) return ++instant_ <= max_instant_;
        instant_ = 0;
        zelm::sys::sleep_ms(ms);
        return true;
    }

private:
    uint64_t end_;
    unsigned max_instant_;
    unsigned instant_ = 0;
};
