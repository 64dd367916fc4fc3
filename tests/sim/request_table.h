// Request dispatch of the simulated camera: handlers keyed by
// (bmRequestType, bRequest, role of the addressed interface). A handler file
// registers its requests with an install function (install_dfu_requests,
// install_vendor_requests, ...) that Camera's constructor calls; adding a
// request means adding a handler file, not editing a switch.
//
// Role: requests whose recipient is an interface are looked up under the
// role of the interface that wIndex (low byte) names in the current
// configuration; all others under Role::Device. No handler: STALL.
//
// Handlers run with the camera's lock held and must not block. They may
// register 0x1A/0x1B selectors in the SelectorTable the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <tuple>

#include "sim/camera_config.h"
#include "sim/usb_types.h"

namespace sim {

struct CameraState;

using RequestHandler = std::function<Reply(CameraState&, const ControlRequest&)>;

class RequestTable {
public:
    // Replaces an earlier handler of the same key.
    void add(uint8_t bmRequestType, uint8_t bRequest, Role role, RequestHandler h) {
        table_[{bmRequestType, bRequest, role}] = std::move(h);
    }
    const RequestHandler* find(uint8_t bmRequestType, uint8_t bRequest, Role role) const {
        auto it = table_.find({bmRequestType, bRequest, role});
        return it == table_.end() ? nullptr : &it->second;
    }

private:
    std::map<std::tuple<uint8_t, uint8_t, Role>, RequestHandler> table_;
};

// Handlers of the vendor read (0x1A) and write (0x1B) keyed by selector (wValue).
class SelectorTable {
public:
    void add(uint16_t selector, RequestHandler h) { table_[selector] = std::move(h); }
    const RequestHandler* find(uint16_t selector) const {
        auto it = table_.find(selector);
        return it == table_.end() ? nullptr : &it->second;
    }

private:
    std::map<uint16_t, RequestHandler> table_;
};

struct CameraTables {
    RequestTable requests;
    SelectorTable vendor_reads;            // 0x1A, by selector
    SelectorTable vendor_writes;           // 0x1B, by selector; unknown selectors: fallback
    RequestHandler vendor_write_fallback;  // 0x1B with any other wValue (status byte)
};

// The handler files' install functions.
void install_standard_requests(CameraTables& t);
void install_dfu_requests(CameraTables& t);
void install_vendor_requests(CameraTables& t);

}  // namespace sim
