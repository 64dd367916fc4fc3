/*
 * Holds the single process-wide CFU state as a function-local static and resets its ids under its
 * mutex.
 */
#include "cfu/cfu_state.h"

CfuState* GetCfuState() {
    static CfuState state;
    return &state;
}

void SetCfuDeviceIds(uint16_t vendor_id, uint16_t product_id) {
    CfuState* state = GetCfuState();
    std::lock_guard lock(state->mutex);
    state->ids = CfuIds{};
    state->ids.vendor_id = vendor_id;
    state->ids.product_id = product_id;
}
