/*
 * Wraps a libusb context and polls libusb's device list in real time. any_device scans one
 * snapshot of the list, and poll_until repeats a check every 2 ms until it holds or the deadline
 * passes. The public waits are predicates built on these two. A check that already holds returns
 * true without any sleep.
 */
#include "sim/libusb_wait.h"

#include <stdexcept>

#include "system/system.h"

namespace sim {

LibusbContext::LibusbContext() {
    // Throwing here means the destructor never runs for a context that failed to start.
    if (libusb_init(&ctx_) != 0) throw std::runtime_error("sim: libusb_init failed");
}

LibusbContext::~LibusbContext() {
    if (ctx_) libusb_exit(ctx_);
}

namespace {

// True when `pred` holds for a device listed now.
bool any_device(libusb_context* ctx, const DevicePredicate& pred) {
    libusb_device** list = nullptr;
    // A negative count (list error) skips the loop, so the result is false.
    const ssize_t n = libusb_get_device_list(ctx, &list);
    bool found = false;
    for (ssize_t i = 0; i < n && !found; ++i) {
        libusb_device_descriptor d{};
        // A device whose descriptor cannot be read is skipped, never matched.
        if (libusb_get_device_descriptor(list[i], &d) == 0 && pred(list[i], d)) found = true;
    }
    // The 1 unreferences each listed device as the list is freed.
    if (list) libusb_free_device_list(list, 1);
    return found;
}

bool poll_until(const std::function<bool()>& done, unsigned timeout_ms) {
    // Real time: the testbed's uevents arrive on their own schedule.
    zelm::sys::SteadyClock clock;
    // The deadline is fixed before the first check.
    const uint64_t end = clock.now_ms() + timeout_ms;
    for (;;) {
        if (done()) return true;
        // Tested after done(), so even a timeout of 0 checks once.
        if (clock.now_ms() >= end) return false;
        clock.sleep_ms(2);
    }
}

}  // namespace

bool wait_for_device(libusb_context* ctx, const DevicePredicate& pred, unsigned timeout_ms) {
    return poll_until([&] { return any_device(ctx, pred); }, timeout_ms);
}

bool wait_for_ids(libusb_context* ctx, uint16_t vid, uint16_t pid, unsigned timeout_ms) {
    return wait_for_device(
        ctx,
        [&](libusb_device*, const libusb_device_descriptor& d) {
            // Any listed device with both ids satisfies the wait; further matches are not needed.
            return d.idVendor == vid && d.idProduct == pid;
        },
        timeout_ms);
}

bool wait_until_gone(libusb_context* ctx, uint8_t bus, uint8_t address, unsigned timeout_ms) {
    return poll_until(
        [&] {
            // Gone means no listed device has this bus and address; a new device given the same
            // address counts as still present.
            return !any_device(ctx, [&](libusb_device* dev, const libusb_device_descriptor&) {
                return libusb_get_bus_number(dev) == bus && libusb_get_device_address(dev) == address;
            });
        },
        timeout_ms);
}

// One snapshot, no waiting; a failed list read yields 0.
int count_devices(libusb_context* ctx, uint16_t vid, uint16_t pid) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    int count = 0;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(list[i], &d) == 0 && d.idVendor == vid && d.idProduct == pid)
            ++count;
    }
    if (list) libusb_free_device_list(list, 1);
    return count;
}

}  // namespace sim
