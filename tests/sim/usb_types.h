// Plain values shared by every part of the simulated USB bus: the setup
// packet of a control transfer, the request as a device model sees it, the
// answer a model gives, and a matcher over setup packets.
//
// Contract of a Reply, as the bus carries it out for the host:
//   Ack       IN: `data` goes back, cut to wLength (fewer bytes = a short
//             answer). OUT: `out_taken` bytes (default: all) are accepted.
//   Stall     the request is refused; libusb reports LIBUSB_ERROR_PIPE.
//   NoAnswer  the device never answers; the transfer stays pending until the
//             host gives up (libusb: LIBUSB_ERROR_TIMEOUT after its timeout).
//   Vanish    the device leaves the bus at this request; the transfer ends
//             with LIBUSB_ERROR_NO_DEVICE and so does every later one.
// `then` runs after an Ack or Stall has gone back: Reenumerate makes the
// device leave the bus and enumerate again (same port, new device number,
// the model's current descriptors), Vanish makes it leave for good.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sim {

// The 8-byte setup packet of a control transfer, in host byte order.
struct Setup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;

    bool is_in() const { return (bmRequestType & 0x80) != 0; }
    uint8_t type() const { return bmRequestType & 0x60; }       // 0x00 standard, 0x20 class, 0x40 vendor
    uint8_t recipient() const { return bmRequestType & 0x1F; }  // 0 device, 1 interface, 2 endpoint
    bool operator==(const Setup&) const = default;
};

// "21 01 0002 0000 1024": bmRequestType, bRequest, wValue, wIndex (hex), wLength (decimal).
std::string describe(const Setup& s);

// One control request as it reaches a device model.
struct ControlRequest {
    Setup setup;
    std::span<const uint8_t> out;  // OUT data (wLength bytes); empty for IN requests
};

enum class Then { Nothing, Reenumerate, Vanish };

// A device model's answer to one control request (contract above).
struct Reply {
    enum class Kind { Ack, Stall, NoAnswer, Vanish };
    Kind kind = Kind::Ack;
    std::vector<uint8_t> data;          // IN data
    std::optional<uint16_t> out_taken;  // OUT bytes accepted; default all
    Then then = Then::Nothing;

    static Reply ack() { return {}; }
    static Reply in(std::vector<uint8_t> bytes) {
        Reply r;
        r.data = std::move(bytes);
        return r;
    }
    static Reply stall() { return Reply{Kind::Stall, {}, {}, Then::Nothing}; }
    static Reply no_answer() { return Reply{Kind::NoAnswer, {}, {}, Then::Nothing}; }
    static Reply vanish() { return Reply{Kind::Vanish, {}, {}, Then::Nothing}; }
};

// Matches setup packets by any of their fields; an empty field matches all.
struct Match {
    std::optional<uint8_t> bmRequestType;
    std::optional<uint8_t> bRequest;
    std::optional<uint16_t> wValue;
    std::optional<uint16_t> wIndex;

    bool operator()(const Setup& s) const {
        return (!bmRequestType || *bmRequestType == s.bmRequestType) &&
               (!bRequest || *bRequest == s.bRequest) && (!wValue || *wValue == s.wValue) &&
               (!wIndex || *wIndex == s.wIndex);
    }
    static Match request(uint8_t type, uint8_t request) { return Match{type, request, {}, {}}; }
    static Match request(uint8_t type, uint8_t request, uint16_t value) {
        return Match{type, request, value, {}};
    }
    static Match any() { return Match{}; }
};

}  // namespace sim
