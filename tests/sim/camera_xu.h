// The camera side of the camera access library's protocol
// (platform/camera/camera_protocol.h): the extension-unit requests on the
// camera control interface, answered from CameraState::xu and the camera's
// flash and registers.
//
// What each request does to the state:
//   raw controls      selector 9 answers chip_id, 0xC answers gpio, 0xD
//                     replaces the first 1 to 4 gpio bytes; others stall
//   registers         Flash::registers (unset reads 0)
//   chip memory       memory (unset bytes read 0)
//   sensor            sensor_registers (unset reads 0)
//   flash             reads, 4 KB sector erases and the custom sectors act
//                     on CameraState::flash; an address or length outside
//                     it answers kStatusBadArgument
//   write protection  answered from gpio byte 0 bit 1 (clear = protected)
//   product string    replaces CameraConfig::product
//   reset             acknowledged, then the camera re-enumerates
//   named commands    from the fields below; clear_app_ctrl_tables answers
//                     kStatusNoSuchTable for a table not in app_tables
// Injected failures: an opcode in fail_opcodes, or a named command in
// fail_named, answers that status instead of running; a named command in
// unsupported_named answers kStatusUnsupported. For bus-level faults (stall,
// timeout, vanish) at one entry, pick its command with xu_command().
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "camera/camera_protocol.h"
#include "sim/faults.h"

namespace sim {

struct CameraXuState {
    std::array<uint8_t, camproto::kChipIdSize> chip_id = {0x63, 0x10, 0x20, 'D',  0x31, 0x01,
                                                          0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
    std::array<uint8_t, camproto::kGpioSize> gpio = {0x02, 0x00, 0x00, 0x00};  // writable
    std::map<uint32_t, uint8_t> memory;
    std::map<uint16_t, uint16_t> sensor_registers = {{2, 0x5A31}};
    std::array<uint8_t, 3> sub_version = {0x12, 0x34, 0x56};
    std::optional<std::vector<uint8_t>> os_info;  // none: 1568 bytes, the BCD at byte 4
    uint32_t flash_type = 0x1002D;
    std::string flash_name = "SIMFLASH 8M";

    uint8_t ic_type = 0x76;
    std::array<uint8_t, 32> device_hash{};
    bool flash_damaged = false;
    unsigned rescues = 0;
    std::array<uint8_t, 21> features = {0, 1, 1};
    uint16_t code_version = 0x0102;
    uint32_t code_offset = 0x2000;
    std::set<std::string> app_tables = {"shading table 1", "shading table 2", "af table"};
    std::vector<std::string> cleared_tables;
    // Flash offsets of the custom sectors (0 serial data, 1 calibration, 2
    // fixed pattern); none: the three sectors below the parameter sector.
    std::optional<std::array<uint32_t, 3>> custom_sectors;
    std::vector<uint32_t> cleared_custom_sectors;  // kinds, in order
    enum class Dump { None, Normal, All } dump = Dump::None;
    unsigned resets = 0;

    std::set<uint8_t> unsupported_named;
    std::map<uint8_t, uint32_t> fail_opcodes;
    std::map<uint8_t, uint32_t> fail_named;

    // The answer of the last command.
    std::vector<uint8_t> answer = camproto::encode_answer(camproto::kStatusNoCommand, 0, 0);
};

// Registers the handlers on the camera control interface.
struct CameraTables;
void install_camera_xu_requests(CameraTables& t);

// Picks the command requests of one opcode (and, for kOpNamed, one named command).
RequestPredicate xu_command(uint8_t opcode, std::optional<uint8_t> named = std::nullopt);

}  // namespace sim
