// The run-time library loader: open, entries by name, failures, ownership.
#include <gtest/gtest.h>

#include <utility>

#include "camera/camera_api.h"
#include "dynlib/dynlib.h"

namespace {

using zelm::dynlib::Module;

// ZELM_CAMERA_DLL names the library path. Moving a Module carries its handle and leaves the source
// empty. Closing one Module does not affect another opened on the same path.
TEST(Dynlib, OpensResolvesAndReleases) {
    Module m = Module::open(ZELM_CAMERA_DLL);
    ASSERT_TRUE(m) << m.error();
    EXPECT_TRUE(m.error().empty());
    EXPECT_NE(m.entry<QuorvaneCam_Init_IDFn>("QuorvaneCam_Init_ID"), nullptr);
    EXPECT_EQ(m.symbol("NoSuchEntry"), nullptr);
    EXPECT_EQ(m.symbol(nullptr), nullptr);

    Module moved = std::move(m);
    EXPECT_FALSE(m);  // NOLINT(bugprone-use-after-move): the reference moved
    EXPECT_NE(moved.symbol("O__O"), nullptr);

    // A second user holds its own reference.
    Module second = Module::open(ZELM_CAMERA_DLL);
    moved.close();
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.symbol("O__O"), nullptr);
    EXPECT_NE(second.symbol("O__O"), nullptr);
}

TEST(Dynlib, FailuresGiveAnEmptyModuleWithTheLoadersText) {
    // A missing file, an empty path and a file that is not a library all fail the same way. Each
    // gives an empty module with the loader's error text, and its lookups return nullptr.
    for (const char* path : {"/nonexistent/QuorvaneCamera.dll", "", "/etc/hostname"}) {
        SCOPED_TRACE(path);
        Module m = Module::open(path);
        EXPECT_FALSE(m);
        EXPECT_FALSE(m.error().empty());
        EXPECT_EQ(m.symbol("O__O"), nullptr);
    }
}

}  // namespace
