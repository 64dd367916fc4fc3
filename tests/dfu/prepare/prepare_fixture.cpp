/*
 * Sets up and tears down the PrepareSim fixture and builds the firmware files that the preparation
 * tests load. SetUp sends the global log to the capture sink. TearDown clears the sink, the white
 * list and the camera library path, so no process-wide setting carries over into the next test.
 * dfuse_file assembles a DfuSe image field by field in little-endian order, and load_into_context
 * hands a finished file to the loader as the context's file.
 */
#include "prepare_fixture.h"

#include <cstring>

#include "core/log.h"
#include "file/dfu_file.h"
#include "prepare/camera_library.h"
#include "prepare/white_list.h"

namespace {

// Appends v least significant byte first; for example, 0x11A becomes 1A 01 00 00.
void put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void PrepareSim::SetUp() {
    SimCameraTest::SetUp();
    dfu_set_global_log_sink(capture_log);
}

void PrepareSim::TearDown() {
    SimCameraTest::TearDown();
    dfu_set_global_log_sink(nullptr);
    dfu_set_white_list(0, nullptr, nullptr);
    dfu_set_camera_library_path(nullptr);
}

std::vector<uint8_t> dfuse_file(uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> element;
    put32(element, address);
    put32(element, static_cast<uint32_t>(data.size()));
    element.insert(element.end(), data.begin(), data.end());

    // The target prefix: "Target" followed by the alternate setting byte 0, then the named flag 1,
    // a 255-byte zero-padded name, the element size and the element count.
    std::vector<uint8_t> target = {'T', 'a', 'r', 'g', 'e', 't', 0};
    put32(target, 1);
    std::vector<uint8_t> name(255, 0);
    std::memcpy(name.data(), "Internal Flash", 14);
    target.insert(target.end(), name.begin(), name.end());
    put32(target, static_cast<uint32_t>(element.size()));
    put32(target, 1);

    std::vector<uint8_t> file = {'D', 'f', 'u', 'S', 'e', 1};
    // The image size counts the 11-byte prefix (signature, version, size, target count). For 100
    // data bytes: element 8+100=108, target 7+4+255+4+4=274, total 11+274+108=393.
    put32(file, static_cast<uint32_t>(11 + target.size() + element.size()));
    file.push_back(1);
    file.insert(file.end(), target.begin(), target.end());
    file.insert(file.end(), element.begin(), element.end());
    return file;
}

void load_into_context(DFU_Handle& handle, const std::vector<uint8_t>& file) {
    DFU_Context* ctx = handle.context;  // packed field: read by value
    // A failed ASSERT here returns only from this helper, not from the calling test. 0 is the
    // loader's success value, and DFU_SUFFIX_NEEDED makes the loader insist on the suffix.
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(dfu_load_buffer(&ctx->file, file.data(), static_cast<uint32_t>(file.size()), DFU_SUFFIX_NEEDED,
                              ctx, false),
              0);
}
