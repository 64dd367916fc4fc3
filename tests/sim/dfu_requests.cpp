// DFU class requests of the simulated camera: DETACH in run-time mode,
// GETSTATUS, GETSTATE, CLRSTATUS and ABORT. DNLOAD and UPLOAD come from the
// block-transfer handlers (dfu_transfer.h).
#include "sim/camera.h"
#include "sim/dfu_request_codes.h"
#include "sim/dfu_transfer.h"

namespace sim {

namespace {

using namespace dfu_request;

Reply detach(CameraState& s, const ControlRequest&) {
    if (!s.dfu.detach()) return Reply::stall();
    Reply r = Reply::ack();
    if (s.config.runtime.functional.bmAttributes & DfuFunctional::kWillDetach) {
        // The camera leaves the bus by itself and comes back in DFU mode.
        s.mode = Mode::Dfu;
        s.dfu.enter_dfu();
        r.then = Then::Reenumerate;
    }
    return r;
}

Reply runtime_status(CameraState& s, const ControlRequest&) {
    return Reply::in({0, 0, 0, 0, static_cast<uint8_t>(s.dfu.state), 0});
}

Reply dfu_status(CameraState& s, const ControlRequest&) {
    auto a = s.dfu.get_status();
    return Reply::in(std::vector<uint8_t>(a.begin(), a.end()));
}

Reply get_state(CameraState& s, const ControlRequest&) {
    return Reply::in({static_cast<uint8_t>(s.dfu.state)});
}

Reply clear_status(CameraState& s, const ControlRequest&) {
    return s.dfu.clear_status() ? Reply::ack() : Reply::stall();
}

Reply abort_request(CameraState& s, const ControlRequest&) {
    return s.dfu.abort() ? Reply::ack() : Reply::stall();
}

}  // namespace

void install_dfu_requests(CameraTables& t) {
    t.requests.add(kOut, kDetach, Role::DfuRuntime, detach);
    t.requests.add(kIn, kGetStatus, Role::DfuRuntime, runtime_status);
    t.requests.add(kIn, kGetState, Role::DfuRuntime, get_state);

    t.requests.add(kIn, kGetStatus, Role::Dfu, dfu_status);
    t.requests.add(kIn, kGetState, Role::Dfu, get_state);
    t.requests.add(kOut, kClrStatus, Role::Dfu, clear_status);
    t.requests.add(kOut, kAbort, Role::Dfu, abort_request);
    install_dfu_transfer_requests(t);
}

}  // namespace sim
