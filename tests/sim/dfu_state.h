// The DFU 1.1 state machine of the simulated camera, apart from the
// requests that move data (DNLOAD/UPLOAD are added by the block-transfer
// handlers, which drive the sync states below).
//
// Run-time mode: appIDLE, DETACH -> appDETACH; a USB reset in appDETACH
// enters DFU mode. DFU mode: dfuIDLE; CLRSTATUS leaves dfuERROR, ABORT
// returns the idle-like states to dfuIDLE, and a request that is not valid
// in the current state sets dfuERROR with errSTALLEDPKT (the caller stalls).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "sim/dfuse_memory.h"

namespace sim {

enum class DfuState : uint8_t {
    appIDLE = 0,
    appDETACH = 1,
    dfuIDLE = 2,
    dfuDNLOAD_SYNC = 3,
    dfuDNBUSY = 4,
    dfuDNLOAD_IDLE = 5,
    dfuMANIFEST_SYNC = 6,
    dfuMANIFEST = 7,
    dfuMANIFEST_WAIT_RESET = 8,
    dfuUPLOAD_IDLE = 9,
    dfuERROR = 10,
};

enum class DfuStatus : uint8_t {
    OK = 0x00,
    errTARGET = 0x01,
    errFILE = 0x02,
    errWRITE = 0x03,
    errERASE = 0x04,
    errCHECK_ERASED = 0x05,
    errPROG = 0x06,
    errVERIFY = 0x07,
    errADDRESS = 0x08,
    errNOTDONE = 0x09,
    errFIRMWARE = 0x0A,
    errVENDOR = 0x0B,
    errUSBR = 0x0C,
    errPOR = 0x0D,
    errUNKNOWN = 0x0E,
    errSTALLEDPKT = 0x0F,
};

// A plain DFU download as the camera saw it (block-transfer handlers).
struct DfuDownload {
    uint32_t flash_base = 0;        // where the image goes in the flash
    uint32_t offset = 0;            // of the next block, from flash_base
    std::vector<uint16_t> blocks;   // block numbers (wValue) of this download's data blocks
    std::vector<uint8_t> received;  // the bytes of this download, in order
    unsigned completed = 0;         // downloads that reached manifestation
    // Status to report after the data block with this number (injected errors).
    std::map<uint16_t, DfuStatus> fail_at_block;
};

// A plain DFU upload.
struct DfuUpload {
    uint32_t offset = 0;                         // of the next block
    std::optional<std::vector<uint8_t>> source;  // uploaded instead of the flash when set
    std::optional<uint32_t> size;                // bytes to upload (default: all of the source)
};

class DfuMachine {
public:
    DfuState state = DfuState::appIDLE;
    DfuStatus status = DfuStatus::OK;
    uint32_t poll_timeout_ms = 0;  // reported by GETSTATUS (24 bits)
    uint8_t istring = 0;

    // Sync-state behaviour for the block-transfer handlers: GETSTATUS polls
    // that a block keeps the device in dfuDNBUSY, and whether manifestation
    // ends in dfuIDLE (tolerant) or dfuMANIFEST-WAIT-RESET.
    uint32_t busy_polls = 0;  // loaded into busy_left by a DNLOAD handler
    uint32_t busy_left = 0;
    bool manifestation_tolerant = false;
    // A manifestation has completed: a USB reset returns to run-time mode.
    bool manifested = false;
    // An UPLOAD has read from the camera since it entered DFU mode; then
    // DFU_DETACH is taken and sets `detached`, and a USB reset returns to
    // run-time mode, as after a manifestation (firmware_update.h).
    bool uploaded = false;
    bool detached = false;
    // GETSTATUS answers that stay in dfuMANIFEST (UINT32_MAX: it never ends),
    // and a status that manifestation ends in (dfuERROR) instead of success.
    uint32_t manifest_polls = 0;
    uint32_t manifest_left = 0;
    std::optional<DfuStatus> manifest_failure;
    // A failure found while a block or command is carried out; reported as
    // dfuERROR once the busy polls are over.
    std::optional<DfuStatus> pending_failure;

    DfuDownload download;
    DfuUpload upload;
    // The DfuSe personality's memory; DNLOAD/UPLOAD follow DfuSe when set.
    std::optional<DfuseMemory> dfuse;

    void enter_runtime();  // appIDLE, status OK
    void enter_dfu();      // dfuIDLE, status OK
    bool in_dfu_mode() const { return state >= DfuState::dfuIDLE; }

    // DFU_DETACH in run-time mode: appIDLE -> appDETACH. False when not valid.
    bool detach();
    // DFU_GETSTATUS: the 6-byte answer, then the sync-state transition.
    std::array<uint8_t, 6> get_status();
    // DFU_CLRSTATUS: dfuERROR -> dfuIDLE. False (and dfuERROR) elsewhere.
    bool clear_status();
    // DFU_ABORT: dfuIDLE, dfuDNLOAD-SYNC/IDLE, dfuMANIFEST-SYNC, dfuUPLOAD-IDLE -> dfuIDLE.
    bool abort();
    // A failure: dfuERROR with this status (DFU mode only).
    void fail(DfuStatus s);
    // The request is not valid now: dfuERROR, errSTALLEDPKT in DFU mode.
    void stalled_request();
};

}  // namespace sim
