// Waiting for the simulated bus as libusb sees it.
//
// libusb learns of added and removed devices through the uevents that the
// testbed sends; libusb_get_device_list() reads the pending ones first. A
// device added (attach, re-enumeration) is therefore visible after a short
// real delay, not at once: tests wait with these helpers (real time,
// polling every 2 ms), never with a fixed sleep.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace sim {

// A private libusb context; libusb_exit at the end.
class LibusbContext {
public:
    LibusbContext();  // throws std::runtime_error when libusb_init fails
    ~LibusbContext();
    LibusbContext(const LibusbContext&) = delete;
    LibusbContext& operator=(const LibusbContext&) = delete;
    libusb_context* get() const { return ctx_; }
    operator libusb_context*() const { return ctx_; }

private:
    libusb_context* ctx_ = nullptr;
};

using DevicePredicate = std::function<bool(libusb_device*, const libusb_device_descriptor&)>;

// Polls the device list until `pred` holds for one device or `timeout_ms`
// (real time) passed. True when seen.
bool wait_for_device(libusb_context* ctx, const DevicePredicate& pred, unsigned timeout_ms = 3000);
bool wait_for_ids(libusb_context* ctx, uint16_t vid, uint16_t pid, unsigned timeout_ms = 3000);
// Waits until no device has this bus number and address.
bool wait_until_gone(libusb_context* ctx, uint8_t bus, uint8_t address, unsigned timeout_ms = 3000);
// How many devices with these ids libusb lists now.
int count_devices(libusb_context* ctx, uint16_t vid, uint16_t pid);

}  // namespace sim
