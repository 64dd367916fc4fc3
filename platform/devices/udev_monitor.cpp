// UsbDeviceMonitor over a libudev monitor and one poll thread.
#include "devices/devices.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "devices/sysfs_text.h"
#include "system/udev_deleters.h"
#include "system/unique_fd.h"

namespace zelm::devices {

namespace {

// The udev property comes first, then a sysfs attribute of the same name; no value, or text that
// parse_hex_property rejects, gives 0.
uint16_t hex_property(udev_device* d, const char* name) {
    const char* v = udev_device_get_property_value(d, name);
    if (!v) v = udev_device_get_sysattr_value(d, name);
    return v ? parse_hex_property(v) : 0;
}

}  // namespace

struct UsbDeviceMonitor::State {
    zelm::sys::UdevPtr<udev> context;
    zelm::sys::UdevPtr<udev_monitor> monitor;
    zelm::sys::UniqueFd stop_fd;
    Callback callback;
    std::thread thread;

    void run() {
        // Slot 0 is the udev monitor socket and slot 1 the stop eventfd; poll watches both in
        // every round.
        pollfd fds[2] = {{udev_monitor_get_fd(monitor.get()), POLLIN, 0}, {stop_fd.get(), POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, 2, -1);  // woken by an event or by the stop descriptor
            if (n < 0) {
                // A signal that interrupts poll is retried; any other poll error ends the thread.
                if (errno == EINTR) continue;
                return;
            }
            // Stop is checked first, so a round that sees both the stop and a device event ends
            // without reading the device.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) {
                if (fds[0].revents) return;  // error or hang-up of the monitor socket
                continue;
            }
            zelm::sys::UdevPtr<udev_device> dev(udev_monitor_receive_device(monitor.get()));
            if (!dev) continue;
            const char* action = udev_device_get_action(dev.get());
            const char* devtype = udev_device_get_devtype(dev.get());
            // Drops events that lack an action or devtype, and any whose devtype is not
            // usb_device.
            if (!action || !devtype || std::strcmp(devtype, "usb_device") != 0) continue;
            UsbDeviceEvent event;
            if (std::strcmp(action, "add") == 0)
                event.kind = UsbDeviceEvent::Kind::kArrival;
            else if (std::strcmp(action, "remove") == 0)
                event.kind = UsbDeviceEvent::Kind::kRemoval;
            else
                continue;
            const char* path = udev_device_get_syspath(dev.get());
            event.sysfs_path = path ? path : "";
            // Vendor and product take the ID_* properties first and fall back to idVendor and
            // idProduct; when neither gives a value, the field stays 0.
            event.vendor = hex_property(dev.get(), "ID_VENDOR_ID");
            if (!event.vendor) event.vendor = hex_property(dev.get(), "idVendor");
            event.product = hex_property(dev.get(), "ID_MODEL_ID");
            if (!event.product) event.product = hex_property(dev.get(), "idProduct");
            // Runs on this thread; the destructor's join waits for it to return.
            callback(event);
        }
    }
};

std::unique_ptr<UsbDeviceMonitor> UsbDeviceMonitor::start(Callback callback) {
    auto state = std::make_unique<State>();
    state->callback = std::move(callback);
    state->context.reset(udev_new());
    // Each early return frees state before any thread exists, so a failed start leaves nothing
    // running.
    if (!state->context) return nullptr;
    state->monitor.reset(udev_monitor_new_from_netlink(state->context.get(), "udev"));
    if (!state->monitor) return nullptr;
    if (udev_monitor_filter_add_match_subsystem_devtype(state->monitor.get(), "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(state->monitor.get()) < 0)
        return nullptr;
    int mfd = udev_monitor_get_fd(state->monitor.get());
    if (mfd < 0) return nullptr;
    // A non-blocking, close-on-exec eventfd whose only use here is to wake poll from the
    // destructor.
    state->stop_fd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (state->stop_fd.get() < 0) return nullptr;
    State* raw = state.get();
    // The State keeps its heap address when the unique_ptr moves into the monitor, so the raw
    // pointer stays valid until the destructor has joined the thread.
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<UsbDeviceMonitor>(new UsbDeviceMonitor(std::move(state)));
}

UsbDeviceMonitor::UsbDeviceMonitor(std::unique_ptr<State> state) : state_(std::move(state)) {}

UsbDeviceMonitor::~UsbDeviceMonitor() {
    uint64_t one = 1;
    // Writing 1 makes the eventfd readable, which wakes poll in run.
    ssize_t written = ::write(state_->stop_fd.get(), &one, sizeof one);
    (void)written;  // an eventfd write of 8 bytes only fails on overflow, which cannot happen here
    // The join runs before state_ is released, so run never touches freed members.
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace zelm::devices
