// The simulated camera's side of the update library's vendor extension
// commands and parameter-sector updates.
//
// Symbol file: UPLOAD requests whose block number (wValue) is 0x1000 or
// more read the camera's symbol file (ExtensionState::symbol_file, the
// "SADR" container as the device keeps it) from (block - 0x1000) * wLength,
// on the DFU run-time interface and in DFU mode alike, without moving the
// DFU state. Without a symbol file the run-time interface stalls them and
// DFU mode answers them as any other UPLOAD.
//
// Parameter sector: the flash holds a parameter image from offset 0 (magic
// 0x95 0x28, block count, entry index, type, entry table, sections; see
// write_parameter_sector). A plain DFU download that begins with an ISP
// header (0x03 0xE8) is not written from the download's flash base: the
// camera checks the header (tag, type, fixed fields, checksums, the block
// count byte against the flash's byte 6 minus 1, and for type '>' the
// scrambled id word against its DFU-mode ids), and at the download's
// zero-length block writes the data behind the 8192-byte header to the
// place the header names (bytes 43-44, big-endian, in 4096-byte units). A
// header that fails a check stalls its first block (dfuERROR, errFILE);
// data that does not fit the flash stalls the zero-length block
// (errADDRESS). Applied downloads are recorded.
//
// The firmware status (vendor read selector 0 and vendor write), the sensor
// registers and the GPIO bytes are camera_vendor.cpp's and camera_xu.h's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/request_table.h"

namespace sim {

struct CameraState;
class Flash;

// One parameter download the camera applied.
struct ParameterDownload {
    uint8_t type = 0;           // 'A' or '>'
    uint32_t offset = 0;        // flash offset of the data (place * 4096)
    std::vector<uint8_t> data;  // the bytes behind the header
};

struct ExtensionState {
    std::optional<std::vector<uint8_t>> symbol_file;  // the "SADR" container
    unsigned symbol_uploads = 0;                      // reads of block 0x1000
    std::vector<ParameterDownload> parameter_downloads;
};

// The layout write_parameter_sector lays into the flash.
struct ParameterSectorLayout {
    uint8_t type = 'A';                             // written as is: 'A', '>', 0xFF or anything
    uint8_t block_count = 2;                        // byte 6
    uint8_t entry_index = 1;                        // byte 7
    uint32_t section = 0x400;                       // section offset in entry entry_index
    uint32_t string_area = 0x3000;                  // stored at section + 312 (with 0x800000 set)
    bool initialised = true;                        // the string area begins with "MIRL"
    std::array<uint8_t, 3> slot_index = {1, 2, 3};  // bytes 142-144 of the descriptor copy
    std::array<std::string, 4> texts = {"Sim Camera Maker", "Sim Camera", "SIM0001", ""};
    uint32_t image_size = 0x8000;  // bytes an upload returns (the parameter image)
};

// Writes the parameter image into the flash from offset 0 (string area with
// a descriptor copy of the camera's DFU-mode device, calibration area filled
// with a pattern), and makes DFU-mode uploads return image_size bytes.
void write_parameter_sector(CameraState& s, const ParameterSectorLayout& layout);

// The text of string descriptor slot 0..3 of the string area at offset
// (ASCII units; others become '?'); nullopt for a slot that is not a string
// descriptor.
std::optional<std::string> parameter_string(const Flash& flash, uint32_t string_area, unsigned slot);

// A symbol file container: "SADR" with the payload length, then an LZ4
// frame (stored blocks of at most 4096 bytes) holding text.
std::vector<uint8_t> symbol_container(const std::string& text);

void install_extension_requests(CameraTables& t);

}  // namespace sim
