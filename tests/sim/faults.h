// Fault injection for simulated devices.
//
// A FaultRule picks requests (a predicate, or a Match on the setup packet)
// and, from the n-th picked request on, replaces the device's behaviour for
// `times` picked requests with its action. Rules are attached to a device on
// the bus (UsbDevice::inject); each rule counts the requests its predicate
// picks from the moment it was injected. When several rules are due for one
// request, the first injected one acts. A rule acts on control requests only
// (including the SET_INTERFACE / SET_CONFIGURATION the kernel sends).
//
// An action gets the request and `pass_on`, which runs the device model and
// returns its reply. Built-in actions:
//   stall()           the model never sees the request; STALL
//   short_answer(n)   the model answers, then at most n bytes go back
//                     (OUT: n bytes accepted)
//   timeout()         the model never sees it; no answer (host times out)
//   vanish()          the device leaves the bus at this request
//   reply(r)          a fixed reply instead of the model's
//   rewrite(f)        the model answers, then f edits the reply (e.g. a DFU
//                     status error in a GETSTATUS answer)
#pragma once

#include <functional>

#include "sim/usb_types.h"

namespace sim {

using PassOn = std::function<Reply()>;
using FaultAction = std::function<Reply(const ControlRequest&, const PassOn& pass_on)>;
using RequestPredicate = std::function<bool(const ControlRequest&)>;

namespace fault {
FaultAction stall();
FaultAction short_answer(uint16_t bytes);
FaultAction timeout();
FaultAction vanish();
FaultAction reply(Reply r);
FaultAction rewrite(std::function<void(Reply&)> edit);
}  // namespace fault

struct FaultRule {
    RequestPredicate when;  // which requests count
    unsigned nth = 1;       // the first counted request the rule acts on (1-based)
    unsigned times = 1;     // how many counted requests it acts on; 0 = every one from nth on
    FaultAction action;

    // The nth request matching `m` (and the `times - 1` matching ones after it).
    static FaultRule at(Match m, FaultAction action, unsigned nth = 1, unsigned times = 1);
    static FaultRule on(RequestPredicate when, FaultAction action, unsigned nth = 1, unsigned times = 1);
};

}  // namespace sim
