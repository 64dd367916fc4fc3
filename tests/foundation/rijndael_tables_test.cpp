/*
 * Checks that CRijndael gives correct results when sixteen threads make their first objects at the
 * same moment.
 */
#include "rijndael.h"

#include <gtest/gtest.h>

#include <array>
#include <latch>
#include <thread>
#include <vector>

// The first objects of the process are made by many threads at once; every
// thread must see complete tables.
TEST(RijndaelTables, ConcurrentFirstConstruction) {
    constexpr int kThreads = 16;
    const std::array<uint8_t, 24> key = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11,
                                         12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};
    const std::array<uint8_t, 16> plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    const std::array<uint8_t, 16> expected = {0xdd, 0xa9, 0x7c, 0xa4, 0x86, 0x4c, 0xdf, 0xe0,
                                              0x6e, 0xaf, 0x70, 0xa0, 0xec, 0x0d, 0x71, 0x91};
    // Every thread waits here until all 16 have arrived, so the first constructions overlap as far
    // as possible.
    std::latch start(kThreads);
    std::vector<std::array<uint8_t, 16>> results(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            // Uses the default parameters with a 24-byte key; the expected block is the AES-192
            // example also checked in rijndael_test. If ExpandKey fails the result stays zero and
            // the check fails.
            CRijndael c;
            if (c.ExpandKey(key)) c.EncryptBlock(plain.data(), results[t].data());
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], expected) << "thread " << t;
}
