// The configuration of a simulated camera: ids, strings, the two
// personalities (run-time and DFU mode) with their descriptors, and the
// vendor-request behaviour. Plain data; Camera (camera.h) builds its
// descriptors from it. Start from CameraConfig::runtime_camera() or
// dfu_camera() and change what a test needs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/descriptors.h"
#include "vendor/maker_ids.h"

namespace sim {

// Ids of the default simulated camera: the maker's vendor id, made-up products.
constexpr uint16_t kSimVendorId = kMakerVendorId;
constexpr uint16_t kSimRuntimeProductId = 0x0B22;
constexpr uint16_t kSimDfuProductId = 0x0B23;

// What an interface does; the request table dispatches interface requests
// by the role of the interface that wIndex names.
enum class Role : uint8_t {
    Device,         // not an interface: requests addressed to the device or an endpoint
    Other,          // an interface with no handlers
    CameraControl,  // the camera control interface (video or vendor class)
    DfuRuntime,     // DFU run-time interface (class 0xFE, subclass 1, protocol 1)
    Dfu,            // DFU-mode interface (protocol 2, or 0 for DfuSe)
};

struct DfuFunctional {
    static constexpr uint8_t kCanDownload = 0x01;
    static constexpr uint8_t kCanUpload = 0x02;
    static constexpr uint8_t kManifestationTolerant = 0x04;
    static constexpr uint8_t kWillDetach = 0x08;

    uint8_t bLength = 9;  // 7 or 5: the descriptor is truncated to that many bytes
    uint8_t bmAttributes = kCanDownload | kCanUpload;
    uint16_t wDetachTimeOut = 1000;
    uint16_t wTransferSize = 1024;
    uint16_t bcdDFUVersion = 0x0110;  // 0x011A: DfuSe
};

// Where the DFU functional descriptor is found.
enum class FunctionalPlacement {
    Interface,      // in the extra bytes of each DFU (run-time) interface
    Configuration,  // in the configuration's extra bytes
    OnRequest,      // nowhere in the configuration; GET_DESCRIPTOR 0x2100 serves it
    Absent,         // nowhere; GET_DESCRIPTOR 0x2100 is stalled
};

struct InterfaceDef {
    uint8_t number = 0;
    uint8_t alternate = 0;
    uint8_t cls = 0xFE, subclass = 0x01, protocol = 0x01;
    std::optional<std::string> name;  // iInterface text; none: iInterface 0
    Role role = Role::Other;
    std::vector<uint8_t> extra;  // class descriptors after the interface descriptor
};

struct ConfigDef {
    uint8_t value = 1;
    std::vector<uint8_t> extra;
    std::vector<InterfaceDef> interfaces;  // every alternate setting
};

struct Personality {
    uint16_t vid = kSimVendorId;
    uint16_t pid = kSimRuntimeProductId;
    uint16_t bcdDevice = 0x0100;
    uint8_t bMaxPacketSize0 = 64;
    std::vector<ConfigDef> configs;
    DfuFunctional functional;
    FunctionalPlacement placement = FunctionalPlacement::Interface;
    // Descriptors held as given (odd ones): replace the built ones when set.
    // Request dispatch still takes interface roles from `configs`.
    std::optional<std::vector<uint8_t>> raw_device;
    std::vector<std::vector<uint8_t>> raw_configs;
};

// Run-time personality: a camera control interface (video class) and a DFU
// run-time interface named `dfu_name` ("APP Mode", "Camera", ...).
Personality runtime_personality(uint16_t vid = kSimVendorId, uint16_t pid = kSimRuntimeProductId,
                                std::string dfu_name = "APP Mode");
// DFU-mode personality: one DFU interface with an alternate setting per name.
Personality dfu_personality(uint16_t vid = kSimVendorId, uint16_t pid = kSimDfuProductId,
                            std::vector<std::string> alt_names = {"DFU Mode"});

// DfuSe DFU-mode personality: DFU version 0x011A, interface protocol 0, one
// alternate setting per memory layout text ("@Internal Flash /0x08000000/04*016Kg").
Personality dfuse_personality(uint16_t vid, uint16_t pid, std::vector<std::string> layouts);

struct CameraConfig {
    // Strings 1, 2, 3; none: index 0 in the device descriptor and a STALL when read.
    std::optional<std::string> manufacturer = "Sim Camera Maker";
    std::optional<std::string> product = "Sim Camera";
    std::optional<std::string> serial = "SIM0001";
    std::vector<uint16_t> langids = {0x0409};
    // Descriptors held as given (a broken LANGID list, an odd string), by index.
    std::optional<std::vector<uint8_t>> raw_langid;
    std::map<uint8_t, std::vector<uint8_t>> raw_strings;

    Personality runtime = runtime_personality();
    Personality dfu = dfu_personality();
    bool start_in_dfu = false;
    // With start_in_dfu: the camera starts in dfuMANIFEST-WAIT-RESET with its
    // manifestation done, as a host that died before its USB reset left it.
    bool start_waiting_for_reset = false;
    // A USB reset in DFU mode without a finished manifestation also returns
    // the camera to run-time mode (a valid image is present).
    bool reset_in_dfu_returns_to_runtime = false;
    // A USB reset in DFU mode fails (EIO) and leaves the camera as it was.
    bool reset_in_dfu_fails = false;
    // DFU_DETACH in DFU mode (in dfuIDLE or after manifestation) re-enumerates
    // the camera in run-time mode: the way back of cameras whose vendor
    // extension the update library does not reset (firmware_update.h).
    bool detach_in_dfu_returns_to_runtime = false;

    // Vendor requests 0x1A / 0x1B.
    bool vendor_requests = true;                          // false: both are stalled
    std::vector<uint8_t> extension_codes = {0x80, 0xC0};  // listed in the info block
    uint8_t fw_status = 0x01;
    std::optional<uint8_t> seed80, seed81;  // expect other seeds than the shared ones
    uint32_t key_seed = 1;                  // seeds the key generator (keys are repeatable)

    static CameraConfig runtime_camera();
    static CameraConfig dfu_camera();
};

}  // namespace sim
