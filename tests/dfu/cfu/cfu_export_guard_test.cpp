// No exception leaves a CFU_* export: every allocation of the calling thread
// is made to fail in turn (this binary replaces operator new), and each call
// still returns a result code, never an exception.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>

#include "cfu/cfu_reader.h"
#include "cfu/cfu_state.h"
#include "cfu_device.h"
#include "cfu_test_support.h"
#include "zelm_dfu.h"

namespace {

// The allocation of the calling thread that fails: 1 the next one, 0 none.
thread_local unsigned long fail_at = 0;
thread_local unsigned long allocations = 0;

// Out of line, so that the compiler does not pair a free() it sees with the
// operator new of the caller.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
    ++allocations;
    if (fail_at != 0 && allocations == fail_at) throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { ::operator delete(p); }
void operator delete(void* p, std::size_t) noexcept { ::operator delete(p); }
void operator delete[](void* p, std::size_t) noexcept { ::operator delete(p); }

namespace {

constexpr int kOutOfMemory = static_cast<int>(kCfuOutOfMemory);

struct Export {
    const char* name;
    std::function<int()> call;
    std::vector<int> failures;  // results allowed when an allocation failed
};

// Runs call with the nth allocation failing, for n = 1, 2, ... until a run
// makes no more allocations than n - 1. Returns the number of runs.
unsigned sweep(const Export& e) {
    unsigned runs = 0;
    for (unsigned long n = 1;; ++n) {
        SCOPED_TRACE(n);
        int result = 0;
        allocations = 0;
        fail_at = n;
        bool threw = false;
        try {
            result = e.call();
        } catch (...) {
            threw = true;
        }
        const unsigned long made = allocations;
        fail_at = 0;
        ++runs;
        EXPECT_FALSE(threw) << "an exception left " << e.name;
        EXPECT_EQ(CfuReportReader::running_threads(), 0);
        if (made < n) {
            EXPECT_EQ(result, 0) << e.name << " without a failed allocation";
            return runs;
        }
        EXPECT_NE(std::find(e.failures.begin(), e.failures.end(), result), e.failures.end())
            << e.name << " gave " << result;
        if (threw || runs > 20000) return runs;
    }
}

TEST(CfuExportGuard, AllocationFailuresBecomeResultCodes) {
    auto clock = std::make_shared<zelm::sys::ManualClock>();
    zelm::sys::ScopedClock scoped(clock);
    zelm::sim::SimHidBus bus;
    auto& device = bus.add_device();
    cfu_test::TempDir dir;
    const auto records = cfu_test::full_records(2);
    const std::wstring payload = cfu_test::wide(dir.write("payload.bin", cfu_test::payload(records)));
    const std::wstring offer = cfu_test::wide(dir.write("offer.bin", {0, 0, 1, 0}));
    cfu_test::CapturedDebugOutput output;

    const Export exports[] = {
        {"CFU_Initialize",
         [] { return CFU_Initialize(nullptr, 0, 0); },
         {kOutOfMemory, static_cast<int>(kCfuFail)}},
        {"CFU_Load_Firmware_Info",
         [&] { return CFU_Load_Firmware_Info(nullptr, payload.c_str(), 0); },
         {DFU_ERR_FILE}},
        {"CFU_Download",
         [&] {
             CFU_Handle handle{};
             return CFU_Download(&handle, offer.c_str(), payload.c_str(), 0, 0);
         },
         {kOutOfMemory, static_cast<int>(kCfuFail)}},
    };
    ASSERT_EQ(CFU_Initialize(nullptr, 0, 0), 0);
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        const unsigned runs = sweep(e);
        EXPECT_GT(runs, 1u) << e.name << " allocates nothing";
        if (std::string(e.name) == "CFU_Initialize") {
            ASSERT_EQ(CFU_Initialize(nullptr, 0, 0), 0);
        }
    }
    CFU_Finalize();
    EXPECT_EQ(device.image(), cfu_test::image_of(records));  // the last, complete run
}

}  // namespace
