// The camera of the camera-answer fuzz target: a CameraLink (link-time
// stand-in for camera_link.cpp) that answers every request from the fuzz
// input instead of the USB bus.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <set>
#include <vector>

namespace camfuzz {

struct Script {
    FuzzedDataProvider* input = nullptr;
    // What the camera sent in its latest answer: the data bytes of a
    // command answer, or the bytes of a raw control read.
    std::vector<uint8_t> last_data;
    uint32_t last_status = 0;
    // The bytes the latest read returned, as they went out.
    std::vector<uint8_t> last_read;
    // Every status the camera answered (they pass through as results).
    std::set<uint32_t> statuses;
    int commands = 0;
};

// The script the stand-in link reads; set by the target for each input.
Script& script();

}  // namespace camfuzz
