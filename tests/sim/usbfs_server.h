// The kernel side of one device node: answers the usbdevfs ioctls that
// libusb's Linux backend issues (internal to the bus).
//
// Served: GET_CAPABILITIES, SUBMITURB (control URBs), REAPURB(NDELAY),
// DISCARDURB, CLAIMINTERFACE, RELEASEINTERFACE, DISCONNECT_CLAIM,
// SETINTERFACE, SETCONFIGURATION, CLEAR_HALT, RESET, CONNECTINFO, GETDRIVER
// and IOCTL (no kernel driver: ENODATA). Anything else: ENOTTY.
// After the device has gone every ioctl fails with ENODEV, except that
// already completed URBs can still be reaped. The claims and URBs of a file
// that has closed (its process ended, even by a kill within a request) are
// dropped before the next ioctl of the node is served.
#pragma once

#include <umockdev.h>

#include <functional>
#include <memory>
#include <string>

#include "sim/gobject_ref.h"
#include "sim/usb_device_slot.h"

namespace sim {

// What the server asks of the bus; called on umockdev's handler thread with
// the slot's lock held, so the bus only queues the work. `after` runs on the
// bus's worker once the work is done, with no lock held: the server uses it
// to hold back the answer that caused the change (the URB of a DETACH, a
// USBDEVFS_RESET), so that when the host sees the answer the bus already
// shows the change.
class BusHooks {
public:
    virtual ~BusHooks() = default;
    virtual void request_reenumerate(std::shared_ptr<DeviceSlot> slot, std::function<void()> after) = 0;
    // Remove the device (already marked gone) from sysfs.
    virtual void request_removal(std::shared_ptr<DeviceSlot> slot, std::shared_ptr<Instance> instance,
                                 std::function<void()> after) = 0;
};

// The user data of one node's ioctl handler. Lives until the bus ends.
struct NodeBinding {
    BusHooks* hooks = nullptr;
    std::shared_ptr<DeviceSlot> slot;
    std::shared_ptr<Instance> instance;
    GRef<UMockdevIoctlBase> handler;
    std::string socket_path;  // where umockdev listens for the node's clients
};

// Creates the handler object and connects it to `binding`.
GRef<UMockdevIoctlBase> make_usbfs_handler(NodeBinding* binding);

// Marks an instance gone: every pending URB completes with `urb_status`
// (reapable). Caller holds the slot's lock.
void mark_gone(Instance& instance, int urb_status);

// Runs one control request through faults, model and log. Caller holds the
// slot's lock. Exposed for the bus's own requests and for tests of faults.
Reply dispatch_control(DeviceSlot& slot, Instance& instance, const ControlRequest& request,
                       RequestRecord& record);

bool verbose();

}  // namespace sim
