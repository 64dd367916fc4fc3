// hidraw backend of platform/hid: libudev enumeration, ioctls, read/write.
#include <fcntl.h>
#include <libudev.h>
#include <linux/hidraw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "hid/hid.h"
#include "hid/hid_id.h"
#include "system/system.h"
#include "system/udev_deleters.h"

namespace zelm::hid {
using sys::UdevPtr;

// Keeps each hidraw device that has a device node and a parent "hid" device with a parsable
// HID_ID; any udev setup failure returns the empty list.
std::vector<DeviceInfo> enumerate() {
    std::vector<DeviceInfo> found;
    UdevPtr<udev> context(udev_new());
    if (!context) return found;
    UdevPtr<udev_enumerate> walk(udev_enumerate_new(context.get()));
    if (!walk || udev_enumerate_add_match_subsystem(walk.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(walk.get()) < 0)
        return found;
    udev_list_entry* entry;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(walk.get())) {
        UdevPtr<udev_device> node(
            udev_device_new_from_syspath(context.get(), udev_list_entry_get_name(entry)));
        if (!node) continue;
        const char* devnode = udev_device_get_devnode(node.get());
        // The parent is owned by the child; it is not unreferenced here.
        udev_device* parent = udev_device_get_parent_with_subsystem_devtype(node.get(), "hid", nullptr);
        if (!devnode || !parent) continue;
        DeviceInfo info;
        // A missing HID_ID arrives as null, which parse_hid_id refuses, so the node is skipped.
        if (!parse_hid_id(udev_device_get_property_value(parent, "HID_ID"), info)) continue;
        info.path = devnode;
        found.push_back(std::move(info));
    }
    return found;
}

std::unique_ptr<Device> Device::open(const std::string& path, int& error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return nullptr;
    }
    error = 0;
    // The private OpenKey keeps other code from calling the public constructor, while make_unique
    // still can; the Device now owns fd.
    return std::make_unique<Device>(OpenKey{}, fd, path);
}

Device::~Device() = default;

int Device::read_report_descriptor(std::vector<uint8_t>& out) const {
    int size = 0;
    if (::ioctl(fd_.get(), HIDIOCGRDESCSIZE, &size) < 0) return errno;
    // A negative or oversized size from the kernel counts as a protocol error before it sizes the
    // copy.
    if (size < 0 || size > HID_MAX_DESCRIPTOR_SIZE) return EPROTO;
    hidraw_report_descriptor descriptor{};
    descriptor.size = static_cast<uint32_t>(size);
    if (::ioctl(fd_.get(), HIDIOCGRDESC, &descriptor) < 0) return errno;
    out.assign(descriptor.value, descriptor.value + size);
    return 0;
}

int Device::get_feature_report(std::span<uint8_t> buffer, size_t& length) const {
    length = 0;
    // The ioctl carries the length in its 14-bit size field.
    if (buffer.empty() || buffer.size() >= (1u << 14)) return EINVAL;
    int n;
    do {
        // Interrupted calls are retried; any other failure returns its errno.
        n = ::ioctl(fd_.get(), HIDIOCGFEATURE(buffer.size()), buffer.data());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    // Capped at the buffer so length never counts bytes beyond it.
    length = std::min(static_cast<size_t>(n), buffer.size());
    return 0;
}

int Device::set_output_report(std::span<const uint8_t> report) const {
    ssize_t n;
    do {
        n = ::write(fd_.get(), report.data(), report.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    // A partial write is not resent; it becomes EIO, so callers treat the report as unsent.
    return static_cast<size_t>(n) == report.size() ? 0 : EIO;
}

bool Device::readable() const {
    pollfd p{fd_.get(), POLLIN, 0};
    // A zero-timeout poll only checks; error and hang-up events count as readable so the next
    // read() reports the failure at once.
    return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL));
}

ReadResult Device::read_input_report(std::span<uint8_t> buffer, uint32_t timeout_ms,
                                     const std::atomic<bool>* cancel) const {
    // An empty buffer would make read() return 0, which below means end of file, so it is refused
    // first.
    if (buffer.empty()) return {ReadStatus::error, 0, EINVAL};
    const sys::Deadline deadline(timeout_ms);
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    for (;;) {
        const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
        if (n > 0) return {ReadStatus::ok, static_cast<size_t>(n), 0};
        // hidraw never gives an empty report; end of file means the node is gone.
        if (n == 0) return {ReadStatus::error, 0, EIO};
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return {ReadStatus::error, 0, errno};
        // A null cancel never cancels; the flag is checked before the deadline, so a set flag wins
        // when time has also run out.
        if (cancelled()) return {ReadStatus::cancelled, 0, 0};
        if (deadline.expired()) return {ReadStatus::timeout, 0, 0};
        // Up to kBlindReadIntervalMs sleeps of 1 ms, leaving early when poll() sees data, cancel
        // is set or the deadline passes; the outer loop then reads again.
        for (uint32_t waited = 0; waited < kBlindReadIntervalMs; ++waited) {
            sys::sleep_ms(1);
            if (readable() || cancelled() || deadline.expired()) break;
        }
    }
}

}  // namespace zelm::hid
