/*
 * Models the DFU state machine of the simulated camera: entering run-time or DFU mode resets its
 * state, and each request moves or checks it. get_status is where time passes: each poll advances
 * download busy periods and manifestation by one step before reporting. Queued failures
 * (pending_failure, manifest_failure) surface as dfuERROR at the poll where the phase would
 * finish. Requests not allowed in the current state go through stalled_request, which puts a
 * DFU-mode machine into errSTALLEDPKT.
 */
#include "sim/dfu_state.h"

namespace sim {

void DfuMachine::enter_runtime() {
    state = DfuState::appIDLE;
    status = DfuStatus::OK;
    busy_left = 0;
    manifested = false;
    uploaded = false;
    detached = false;
}

// Unlike enter_runtime, this also drops any queued download failure and resets the DfuSe pointer
// when DfuSe is present.
void DfuMachine::enter_dfu() {
    state = DfuState::dfuIDLE;
    status = DfuStatus::OK;
    busy_left = 0;
    manifested = false;
    uploaded = false;
    detached = false;
    pending_failure.reset();
    if (dfuse) dfuse->pointer = dfuse->default_pointer();
}

bool DfuMachine::detach() {
    if (state != DfuState::appIDLE && state != DfuState::appDETACH) return false;
    state = DfuState::appDETACH;
    return true;
}

// The transition happens before the reply is built, so the reply already shows the new state. With
// busy_left 2, the polls report dfuDNBUSY, dfuDNBUSY, then dfuDNLOAD_IDLE, or dfuERROR if a
// failure is pending.
std::array<uint8_t, 6> DfuMachine::get_status() {
    switch (state) {
        case DfuState::dfuDNLOAD_SYNC:
        case DfuState::dfuDNBUSY:
            if (busy_left > 0) {
                --busy_left;
                state = DfuState::dfuDNBUSY;
            } else if (pending_failure) {
                fail(*pending_failure);
                pending_failure.reset();
            } else {
                state = DfuState::dfuDNLOAD_IDLE;
            }
            break;
        case DfuState::dfuMANIFEST_SYNC:
            state = DfuState::dfuMANIFEST;
            manifest_left = manifest_polls;
            break;
        case DfuState::dfuMANIFEST:
            if (manifest_left > 0) {
                // UINT32_MAX is never decremented, which keeps manifestation going at every poll.
                if (manifest_left != UINT32_MAX) --manifest_left;
                break;
            }
            manifested = true;
            if (manifest_failure) {
                fail(*manifest_failure);
                break;
            }
            state = manifestation_tolerant ? DfuState::dfuIDLE : DfuState::dfuMANIFEST_WAIT_RESET;
            break;
        default:
            break;
    }
    // Reply bytes: status, the 24-bit poll timeout low byte first, state, then istring.
    return {static_cast<uint8_t>(status),
            static_cast<uint8_t>(poll_timeout_ms & 0xFF),
            static_cast<uint8_t>((poll_timeout_ms >> 8) & 0xFF),
            static_cast<uint8_t>((poll_timeout_ms >> 16) & 0xFF),
            static_cast<uint8_t>(state),
            istring};
}

// Only dfuERROR can be cleared; in any other state the request stalls and, in DFU mode, enters
// errSTALLEDPKT.
bool DfuMachine::clear_status() {
    if (state != DfuState::dfuERROR) {
        stalled_request();
        return false;
    }
    state = DfuState::dfuIDLE;
    status = DfuStatus::OK;
    return true;
}

bool DfuMachine::abort() {
    switch (state) {
        case DfuState::dfuIDLE:
        case DfuState::dfuDNLOAD_SYNC:
        case DfuState::dfuDNLOAD_IDLE:
        case DfuState::dfuMANIFEST_SYNC:
        case DfuState::dfuUPLOAD_IDLE:
            state = DfuState::dfuIDLE;
            busy_left = 0;
            pending_failure.reset();
            return true;
        default:
            stalled_request();
            return false;
    }
}

void DfuMachine::fail(DfuStatus s) {
    state = DfuState::dfuERROR;
    status = s;
}

// Outside DFU mode, a refused request only stalls and the state is left unchanged.
void DfuMachine::stalled_request() {
    if (in_dfu_mode()) fail(DfuStatus::errSTALLEDPKT);
}

}  // namespace sim
