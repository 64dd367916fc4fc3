// The camera access library table is shared by every handle: an unload on
// one handle (DFU_Finalize) while another handle's thread is inside a call
// through the table waits for that call, and the calls after it fail with an
// error instead of reaching a freed library.
#include <gtest/gtest.h>

#include <atomic>
#include <shared_mutex>
#include <string>
#include <thread>

#include "dynlib/dynlib.h"
#include "prepare/camera_library.h"
#include "prepare/download_operations.h"
#include "zelm_dfu.h"

namespace {

// The held stand-in library, opened by the test for its controls (the
// loader counts this reference beside the table's own).
class HeldLibrary {
    template <class Fn>
    auto call(const char* name) const {
        return module_.entry<Fn>(name)();
    }

public:
    HeldLibrary() : module_(zelm::dynlib::Module::open(HELD_CAMERA_LIBRARY)) {}
    bool loaded() const { return static_cast<bool>(module_); }
    void reset() const { call<void (*)()>("held_library_reset"); }
    void wait_entered() const { call<void (*)()>("held_library_wait_entered"); }
    void release() const { call<void (*)()>("held_library_release"); }
    int uninit_calls() const { return call<int (*)()>("held_library_uninit_calls"); }
    int uninit_while_inside() const { return call<int (*)()>("held_library_uninit_while_inside"); }
    int o__o_calls() const { return call<int (*)()>("held_library_o__o_calls"); }

private:
    zelm::dynlib::Module module_;
};

class CameraLibraryRace : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(held_.loaded());
        held_.reset();
        dfu_set_camera_library_path(path_.c_str());
    }
    void TearDown() override {
        held_.release();
        UnloadCameraLibrary();
        dfu_set_camera_library_path(nullptr);
    }

    // Finalizes another handle on a thread of its own, once the call of the
    // first thread is inside the library; returns when that finalize waits
    // for the table (or, wrongly, has already finished).
    void finalize_other_handle_while_inside() {
        held_.wait_entered();
        finalizer_ = std::thread([this] {
            DFU_Handle other{};
            DFU_Finalize(&other);
            finalized_ = true;
        });
        while (dfu_camera_table_waiters() == 0 && !finalized_) std::this_thread::yield();
    }

    HeldLibrary held_;
    const std::wstring path_ = [] {
        const std::string narrow = HELD_CAMERA_LIBRARY;
        return std::wstring(narrow.begin(), narrow.end());
    }();
    std::thread finalizer_;
    std::atomic<bool> finalized_{false};
};

TEST_F(CameraLibraryRace, FinalizeWaitsForTheCallInFlightAndLaterCallsFail) {
    ASSERT_TRUE(LoadCameraLibrary(0x1234, 0x5678));
    int result = -1;
    uint8_t value = 0;
    std::thread caller([&] {
        result = dfu_camera_invoke(&DfuCameraFunctionTable::GetASICRegister, 0, uint16_t{0x20A4}, &value);
    });
    held_.wait_entered();
    std::shared_mutex& table = camera_library_detail::table_lock();
    const bool free = table.try_lock();
    if (free) table.unlock();
    EXPECT_FALSE(free) << "a call runs without holding the table";
    finalize_other_handle_while_inside();

    EXPECT_FALSE(finalized_) << "the library was unloaded under a call";
    EXPECT_EQ(held_.uninit_calls(), 0);
    held_.release();
    caller.join();
    finalizer_.join();

    EXPECT_EQ(result, 0);
    EXPECT_EQ(value, 0x5A);
    EXPECT_TRUE(finalized_);
    EXPECT_EQ(held_.uninit_calls(), 1);
    EXPECT_EQ(held_.uninit_while_inside(), 0);
    value = 0;
    EXPECT_EQ(dfu_camera_invoke(&DfuCameraFunctionTable::GetASICRegister, 0, uint16_t{0x20A4}, &value),
              kCamErrNotOpen);
    EXPECT_EQ(value, 0);
}

// An operation whose library is unloaded between two of its calls: the
// call in flight ends, the next one fails, and the flash-code read falls
// back to checking the file's ids.
TEST_F(CameraLibraryRace, OperationLosingTheLibraryBetweenCallsFallsBackToTheCheck) {
    DFU_Handle handle{};
    handle.vendor_id = 0x1234;
    handle.product_id = 0x5678;
    bool check = false;
    std::thread reader([&] { check = DFU_Internal_ReadFlashCode(&handle); });
    finalize_other_handle_while_inside();

    EXPECT_FALSE(finalized_) << "the library was unloaded under a call";
    held_.release();
    reader.join();
    finalizer_.join();

    EXPECT_TRUE(check);
    EXPECT_EQ(held_.o__o_calls(), 1) << "a call went through the table after the unload";
    EXPECT_EQ(held_.uninit_while_inside(), 0);
}

}  // namespace
