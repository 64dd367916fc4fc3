// DNLOAD and UPLOAD of the simulated camera in DFU mode.
//
// Plain DFU: DNLOAD blocks go into the flash one after the other from
// DfuDownload::flash_base (a block that does not fit reports errADDRESS);
// each block passes dfuDNLOAD-SYNC, the configured dfuDNBUSY polls
// (DfuMachine::busy_polls, poll_timeout_ms) and dfuDNLOAD-IDLE; a status in
// fail_at_block turns that block into dfuERROR. The zero-length block
// starts manifestation (dfuMANIFEST-SYNC, dfuMANIFEST for manifest_polls
// answers, then dfuIDLE when manifestation-tolerant, else
// dfuMANIFEST-WAIT-RESET, or dfuERROR with manifest_failure). A zero-length
// block in dfuIDLE is stalled. UPLOAD reads the flash (or DfuUpload::source)
// from offset 0; a short block returns to dfuIDLE.
//
// DfuSe (when DfuMachine::dfuse is set): DNLOAD block 0 carries the
// commands 0x21 set address, 0x41 erase page, 0x41 alone mass erase, 0x92
// read unprotect; blocks from 2 write at pointer + (block - 2) * wTransferSize.
// Commands and writes report dfuDNBUSY once (or busy_polls times), then
// dfuDNLOAD-IDLE, or dfuERROR: errTARGET for an address outside the layout
// or a page that may not be erased, errWRITE for memory that is read-only,
// errPROG for memory that is not erased. UPLOAD block 0 lists the commands,
// blocks from 2 read at pointer + (block - 2) * wTransferSize; unreadable
// memory is stalled.
#pragma once

#include "sim/request_table.h"

namespace sim {

void install_dfu_transfer_requests(CameraTables& t);

}  // namespace sim
