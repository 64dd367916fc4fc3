// Everything a simulated camera remembers. Request handlers get it by
// reference while the camera's lock is held; tests reach it through
// Camera::with_state(). Later handlers add their fields here.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sim/camera_config.h"
#include "sim/camera_extension.h"
#include "sim/camera_xu.h"
#include "sim/dfu_state.h"
#include "sim/flash.h"

namespace sim {

enum class Mode { Runtime, Dfu };

struct VendorState {
    std::array<uint8_t, 32> info{};                      // the 0xF2 block
    std::map<uint16_t, std::vector<uint8_t>> last_read;  // selector -> bytes last answered
    std::deque<std::string> messages;                    // the 0xC0 FIFO
    uint8_t fw_status = 0;
    bool handshake_accepted = false;
    uint16_t handshake_selector = 0;  // of the accepted handshake
    unsigned tokens_refused = 0;
    std::mt19937 keys{1};
};

struct CameraState {
    CameraConfig config;
    Mode mode = Mode::Runtime;
    DfuMachine dfu;
    Flash flash;
    VendorState vendor;
    CameraXuState xu;                             // the camera library protocol (camera_xu.h)
    ExtensionState extension;                     // symbol file, parameter downloads (camera_extension.h)
    uint8_t configuration = 1;                    // bConfigurationValue in use
    std::map<uint8_t, uint8_t> alternates;        // interface -> alternate setting in use
    std::map<std::string, uint8_t> string_index;  // interface name -> string index

    // The personality of the current mode.
    const Personality& personality() const { return mode == Mode::Dfu ? config.dfu : config.runtime; }
};

}  // namespace sim
