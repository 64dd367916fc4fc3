// A device that waits for a USB reset after its manifestation
// (dfuMANIFEST-WAIT-RESET): the preparation resets it and finds it again.
#pragma once

#include "core/context.h"
#include "zelm_dfu.h"

// Times the preparation resets a device that it finds waiting for the
// reset; still waiting after that, the preparation fails.
constexpr int kWaitResetTries = 2;

// Releases the interface, resets the device and closes it, binds the
// context to the port path the device sits at, drops the found list, and
// looks for the device again at that path with the context's filters (in
// either mode: after the reset it may run its new firmware or be back in
// DFU mode). The found interface, or nullptr when the device does not come
// back. *last gets the reset's result.
DfuInterface* dfu_reset_and_find_again(DFU_Context* ctx, DfuInterface* dif, DFU_LogCallback log, int& last);
