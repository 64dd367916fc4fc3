/*
 * Factories for fault actions. stall, timeout, vanish and reply never call pass_on, so the device
 * model never sees the request. short_answer and rewrite let the model answer first and then alter
 * its reply.
 */
#include "sim/faults.h"

#include <algorithm>

namespace sim {

namespace fault {

FaultAction stall() {
    return [](const ControlRequest&, const PassOn&) { return Reply::stall(); };
}

FaultAction short_answer(uint16_t bytes) {
    return [bytes](const ControlRequest& r, const PassOn& pass_on) {
        Reply reply = pass_on();
        if (reply.kind != Reply::Kind::Ack) return reply;
        if (r.setup.is_in()) {
            if (reply.data.size() > bytes) reply.data.resize(bytes);
        } else {
            // Only acknowledged replies are cut. For OUT requests the accepted count falls back to
            // wLength; for example, wLength 64 with bytes 10 reports 10 bytes taken.
            reply.out_taken = std::min<uint16_t>(bytes, reply.out_taken.value_or(r.setup.wLength));
        }
        return reply;
    };
}

FaultAction timeout() {
    return [](const ControlRequest&, const PassOn&) { return Reply::no_answer(); };
}

FaultAction vanish() {
    return [](const ControlRequest&, const PassOn&) { return Reply::vanish(); };
}

FaultAction reply(Reply r) {
    return [r](const ControlRequest&, const PassOn&) { return r; };
}

FaultAction rewrite(std::function<void(Reply&)> edit) {
    return [edit](const ControlRequest&, const PassOn& pass_on) {
        Reply reply = pass_on();
        edit(reply);
        return reply;
    };
}

}  // namespace fault

FaultRule FaultRule::at(Match m, FaultAction action, unsigned nth, unsigned times) {
    // Adapts a Match on the setup packet into a predicate over the whole request.
    return FaultRule{[m](const ControlRequest& r) { return m(r.setup); }, nth, times, std::move(action)};
}

FaultRule FaultRule::on(RequestPredicate when, FaultAction action, unsigned nth, unsigned times) {
    return FaultRule{std::move(when), nth, times, std::move(action)};
}

}  // namespace sim
