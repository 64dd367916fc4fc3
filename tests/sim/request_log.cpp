/*
 * Renders log records as text and filters them. describe formats a setup packet as hex fields.
 * RequestRecord::describe adds the outcome and byte count, or names a bus event. RequestLog picks
 * control records by a Match, or lists each record's text in log order.
 */
#include "sim/request_log.h"

#include <cstdio>

namespace sim {

std::string describe(const Setup& s) {
    char buf[64];
    // Two hex bytes, two four-digit hex words and wLength in decimal: at most 21 characters, well
    // inside 64.
    std::snprintf(buf, sizeof buf, "%02x %02x %04x %04x %u", s.bmRequestType, s.bRequest, s.wValue, s.wIndex,
                  s.wLength);
    return buf;
}

namespace {

const char* outcome_name(Outcome o) {
    switch (o) {
        case Outcome::Ack:
            return "ack";
        case Outcome::Stall:
            return "stall";
        case Outcome::Timeout:
            return "timeout";
        case Outcome::Vanished:
            return "vanished";
    }
    // Reached only for a value outside the four named outcomes.
    return "?";
}

}  // namespace

std::string RequestRecord::describe() const {
    switch (kind) {
        case EventKind::Control:
            // Qualified because the member describe() hides the free function of that name.
            return sim::describe(setup) + " " + outcome_name(outcome) + " " + std::to_string(actual);
        case EventKind::Reset:
            return std::string("reset ") + outcome_name(outcome);
        case EventKind::Claim:
            // Claim and Release carry the interface number in setup.wIndex.
            return "claim " + std::to_string(setup.wIndex) + " " + outcome_name(outcome);
        case EventKind::Release:
            return "release " + std::to_string(setup.wIndex) + " " + outcome_name(outcome);
    }
    return "?";
}

std::vector<RequestRecord> RequestLog::controls(const Match& m) const {
    std::vector<RequestRecord> out;
    for (const auto& r : records_) {
        // Reset, Claim and Release records are skipped even when the Match would accept their
        // setup field.
        if (r.kind == EventKind::Control && m(r.setup)) out.push_back(r);
    }
    return out;
}

std::vector<std::string> RequestLog::lines() const {
    std::vector<std::string> out;
    out.reserve(records_.size());
    for (const auto& r : records_) out.push_back(r.describe());
    return out;
}

}  // namespace sim
