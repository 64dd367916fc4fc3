// Outside programs: started with an argv array, and a wait that ends when
// the tool stops.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/program_start.h"

using namespace tarnwick;

namespace {

TEST(StartProgram, WaitsForTheExitStatus) {
    int code = -1;
    ASSERT_TRUE(StartProgram("/bin/sh", {"-c", "exit 7"}, true, nullptr, &code));
    EXPECT_EQ(code, 7);
    EXPECT_FALSE(StartProgram("/nonexistent/program", {}, true, nullptr, &code));
}

TEST(StartProgram, WaitEndsWhenTheToolStops) {
    std::atomic<bool> stop{false};
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop = true;
    });
    const auto start = std::chrono::steady_clock::now();
    int code = -1;
    EXPECT_TRUE(StartProgram("/bin/sleep", {"5"}, true, &stop, &code));
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(4));  // long before the program ends
    EXPECT_EQ(code, -1);                 // it did not end
}

}  // namespace
