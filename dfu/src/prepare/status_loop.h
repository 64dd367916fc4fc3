// The preparation's status steps: from whatever state the DFU interface
// reports to dfuIDLE with status OK.
#pragma once

#include "transfer/poll_bound.h"
#include "usb/dfu_interface.h"
#include "zelm_dfu.h"

// Brings the interface to dfuIDLE: GETSTATUS, then ABORT an unfinished
// transfer or CLRSTATUS an error, for at most 10 rounds, waiting each
// answer's poll timeout within `bound`. A device still busy with a block or
// its manifestation is asked again (not counted as a round; `bound` ends
// it). dfuMANIFEST-WAIT-RESET, a run-time or any other state ends the loop
// as it is. Result: 0 with st holding the last answer; otherwise
// the negative result that fails the preparation: the failed GETSTATUS,
// LIBUSB_ERROR_TIMEOUT when a wait would pass the bound,
// LIBUSB_ERROR_OTHER when the rounds run out. *last gets the result of
// every request made (the last one stays).
int dfu_prepare_status_loop(DfuInterface* dif, DFU_LogCallback log, PollBound& bound, DfuStatus& st,
                            int& last);

// After the loop: a status other than OK is cleared once and read again
// (failures there are logged only), then its poll timeout is waited.
// Result: 0, or LIBUSB_ERROR_TIMEOUT when that wait would pass the bound.
int dfu_prepare_settle_status(DfuInterface* dif, DFU_LogCallback log, PollBound& bound, DfuStatus& st,
                              int& last);
