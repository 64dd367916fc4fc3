// The request log of one simulated device: every control request in the
// order the device received it, with its data and outcome, plus the bus
// events around them (USB reset, interface claim and release), so tests can
// assert exact request sequences.
//
// UsbDevice::log() returns a RequestLog snapshot (a copy); records are
// appended on the bus's handler thread under the device's lock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/usb_types.h"

namespace sim {

enum class Outcome {
    Ack,       // answered (IN data or OUT accepted)
    Stall,     // refused with a STALL
    Timeout,   // never answered (the host discarded it)
    Vanished,  // the device left the bus at this request
};
// Requests sent after a device has gone never reach it and are not logged.

enum class EventKind {
    Control,  // a control request; `setup` holds it
    Reset,    // USBDEVFS_RESET; Ack: the device stayed, Vanished: it left the bus
              // (re-enumeration or gone)
    Claim,    // interface claimed; setup.wIndex = interface number
    Release,  // interface released; setup.wIndex = interface number
};

struct RequestRecord {
    EventKind kind = EventKind::Control;
    uint32_t enumeration = 0;   // 1 for the first enumeration, +1 per re-enumeration
    uint8_t device_number = 0;  // the address the request reached
    Setup setup;
    std::vector<uint8_t> out;  // OUT data as sent
    uint32_t actual = 0;       // bytes moved: IN answered, OUT accepted
    Outcome outcome = Outcome::Ack;
    bool injected = false;  // a fault rule decided this outcome

    // "21 01 0002 0000 1024 ack 1024"; events: "reset ack", "claim 0 ack".
    std::string describe() const;
};

class RequestLog {
public:
    RequestLog() = default;
    explicit RequestLog(std::vector<RequestRecord> records) : records_(std::move(records)) {}

    const std::vector<RequestRecord>& records() const { return records_; }
    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    const RequestRecord& operator[](size_t i) const { return records_.at(i); }

    // Control requests only, optionally those that match.
    std::vector<RequestRecord> controls(const Match& m = Match::any()) const;
    size_t count(const Match& m) const { return controls(m).size(); }
    // describe() of every record, for readable assertions.
    std::vector<std::string> lines() const;

private:
    std::vector<RequestRecord> records_;
};

}  // namespace sim
