// Internal state of one device on the simulated bus (not for tests).
#pragma once

#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/client_socket.h"
#include "sim/device_model.h"
#include "sim/faults.h"
#include "sim/gobject_ref.h"
#include "sim/request_log.h"
#include "sim/usb_bus.h"

namespace sim {

// A URB the host submitted, as resolved while serving USBDEVFS_SUBMITURB.
// A URB answered at once gets status, length and IN data written during
// the submit (synced back with it); a URB that completes later (discarded,
// device gone) gets its status written while it is reaped (`late`).
struct Urb {
    GRef<UMockdevIoctlData> urb;
    gulong client_addr = 0;
    int status = 0;
    bool late = false;
};

// One open file descriptor of a device node. The reference keeps the
// client object (and so its address as the key) until the entry goes.
struct ClientState {
    GRef<UMockdevIoctlClient> client;
    std::optional<ClientSocket> socket;  // found when the file was opened
    std::deque<Urb> completed;           // ready to reap, in completion order
    std::vector<Urb> pending;            // never answered; leave by DISCARDURB or disconnect
    std::set<uint8_t> claimed;
};

// One enumeration of a device: its address, node and descriptors.
struct Instance {
    uint32_t number = 0;  // 1 for the first enumeration
    uint8_t devnum = 0;
    std::string devnode;   // /dev/bus/usb/BBB/DDD
    bool gone = false;     // left the bus: ioctls fail with ENODEV
    bool removed = false;  // sysfs entry removed (guarded by the bus's testbed lock)
    Enumeration enumeration;
    // Entries of clients whose file has closed go at the next ioctl
    // (usbfs_server.cpp), as the kernel releases what a closed file held.
    std::map<UMockdevIoctlClient*, ClientState> clients;
};

struct FaultSlot {
    int id = 0;
    FaultRule rule;
    unsigned counted = 0;
    unsigned fired = 0;
};

struct DeviceSlot {
    UsbBus::Impl* bus = nullptr;
    PortPath port;
    std::string sys_path;  // "/devices/usb1/1-4/1-4.2"
    std::shared_ptr<DeviceModel> model;
    bool hub = false;

    mutable std::mutex mu;              // guards everything below and every model call
    std::shared_ptr<Instance> current;  // null while absent
    uint32_t enumerations = 0;
    std::vector<RequestRecord> log;
    std::vector<FaultSlot> faults;
    int next_rule_id = 1;
};

}  // namespace sim
