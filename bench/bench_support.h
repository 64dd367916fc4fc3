// What the benchmarks share: repeated timing and reproducible random data.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "system/system.h"

struct TimedRuns {
    int runs = 0;
    uint64_t elapsed_ms = 0;
};

// Runs op once to warm up, then again until it has run min_runs times and
// min_ms milliseconds have passed on the process clock.
inline TimedRuns run_timed(const std::function<void()>& op, uint64_t min_ms, int min_runs = 1) {
    op();
    TimedRuns t;
    const uint64_t start = zelm::sys::now_ms();
    do {
        op();
        ++t.runs;
        t.elapsed_ms = zelm::sys::now_ms() - start;
    } while (t.runs < min_runs || t.elapsed_ms < min_ms);
    return t;
}

// n bytes of a xorshift64 sequence from a fixed seed, 8 bytes per step; a
// tail shorter than 8 bytes stays zero.
inline std::vector<uint8_t> xorshift_bytes(size_t n) {
    std::vector<uint8_t> data(n);
    uint64_t x = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&data[i], &x, 8);
    }
    return data;
}
