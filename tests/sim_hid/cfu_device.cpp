/*
 * Simulates hidraw devices that speak CFU firmware update for tests run under umockdev. SimHidBus
 * builds a testbed, adds udev records for each device and attaches an ioctl handler whose ioctl,
 * read and write signals are forwarded to that device's SimCfuDevice. The device serves the report
 * descriptor and the version feature report through ioctls, and takes offer and content output
 * reports through write. It records those reports and the image they assemble, then queues its
 * answers as input reports that reads hand out in order. A CfuScript chosen by the test bends
 * these answers, and mutex_ guards all state shared between the handler callbacks and the test's
 * accessors.
 */
#include "cfu_device.h"

#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <umockdev.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zelm::sim {
namespace {

// An offer write is one report ID byte plus the 16 data bytes that the descriptor declares for the
// offer output report.
constexpr size_t kOfferBytes = 17;
// A content write is one report ID byte plus 60 data bytes, matching the content output report's
// count.
constexpr size_t kContentBytes = 61;
// Highest content address whose data is still copied into image_, here 16 MiB.
constexpr uint32_t kMaxImageBytes = 16u << 20;

// Emits one HID short item: the prefix byte, then `value` little-endian in `size` bytes. The
// prefix's low size bits must already match `size`, as every caller's prefix does (0x06 and 0x26
// carry two bytes).
void append_item(std::vector<uint8_t>& d, uint8_t prefix, uint32_t value, int size) {
    d.push_back(prefix);
    for (int i = 0; i < size; ++i) d.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// One 8-bit value field of `count` bytes in report `id`.
void append_report(std::vector<uint8_t>& d, uint8_t id, uint8_t usage, uint8_t count, uint8_t main) {
    // `main` selects the main item: 0x81 is Input, 0x91 is Output and 0xB1 is Feature.
    append_item(d, 0x85, id, 1);     // Report ID
    append_item(d, 0x95, count, 1);  // Report Count
    append_item(d, 0x09, usage, 1);  // Usage
    append_item(d, main, 0x02, 1);   // Input / Output / Feature (Data, Variable)
}

// Used when the client's argument memory can't be resolved. It drops the error and answers EFAULT,
// and returns true so the ioctl still counts as handled.
bool fail(UMockdevIoctlClient* client, GError* error) {
    g_clear_error(&error);
    umockdev_ioctl_client_complete(client, -1, EFAULT);
    return true;
}

// Signal trampolines: `self` is the SimCfuDevice pointer given to g_signal_connect in add_device.
gboolean handle_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<SimCfuDevice*>(self)->on_ioctl(client);
}
gboolean handle_read(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<SimCfuDevice*>(self)->on_read(client);
}
gboolean handle_write(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    return static_cast<SimCfuDevice*>(self)->on_write(client);
}

}  // namespace

SimCfuDevice::SimCfuDevice(CfuDeviceConfig config, std::string node)
    : config_(config), node_(std::move(node)) {}

// An optional vendor collection comes first, with the same layout under other report IDs, so the
// client must find the CFU collection by its usage page and usage. Without update_usages only the
// version feature report exists, and on_write then refuses every write with EINVAL.
std::vector<uint8_t> SimCfuDevice::report_descriptor() const {
    std::vector<uint8_t> d;
    if (config_.other_collection_first) {
        append_item(d, 0x06, 0xFF00, 2);  // Usage Page (vendor)
        append_item(d, 0x09, 0x01, 1);    // Usage
        append_item(d, 0xA1, 0x01, 1);    // Collection (Application)
        append_item(d, 0x15, 0x00, 1);
        append_item(d, 0x26, 0xFF, 2);
        append_item(d, 0x75, 8, 1);
        append_report(d, kSimOtherReportIds[0], 0x42, 8, 0xB1);
        append_report(d, kSimOtherReportIds[1], 0x31, 60, 0x91);
        append_report(d, kSimOtherReportIds[2], 0x26, kSimOtherInputLength, 0x81);
        append_report(d, kSimOtherReportIds[3], 0x1E, 16, 0x91);
        append_report(d, kSimOtherReportIds[4], 0x1A, kSimOtherInputLength, 0x81);
        d.push_back(0xC0);
    }
    append_item(d, 0x06, config_.usage_page, 2);  // Usage Page
    append_item(d, 0x09, config_.usage, 1);       // Usage
    append_item(d, 0xA1, 0x01, 1);                // Collection (Application)
    append_item(d, 0x15, 0x00, 1);                // Logical Minimum
    append_item(d, 0x26, 0xFF, 2);                // Logical Maximum
    append_item(d, 0x75, 8, 1);                   // Report Size
    append_report(d, kSimVersionReportId, 0x42, config_.version_report_length, 0xB1);
    if (config_.update_usages) {
        append_report(d, kSimContentReportId, 0x31, 60, 0x91);
        append_report(d, kSimContentResponseId, 0x26, config_.response_length, 0x81);
        append_report(d, kSimOfferReportId, 0x1E, 16, 0x91);
        append_report(d, kSimOfferResponseId, 0x1A, config_.response_length, 0x81);
    }
    d.push_back(0xC0);  // End Collection
    return d;
}

// Replaces the whole script. Each following write is judged by the new one.
void SimCfuDevice::set_script(const CfuScript& script) {
    std::lock_guard lock(mutex_);
    script_ = script;
}

// Queued behind any responses already waiting, since reads hand reports out first in, first out.
void SimCfuDevice::push_input_report(std::vector<uint8_t> report) {
    std::lock_guard lock(mutex_);
    input_.push_back(std::move(report));
}

// Each accessor copies under the lock, so a test can inspect the state while handler callbacks are
// running.
std::vector<std::vector<uint8_t>> SimCfuDevice::offers() const {
    std::lock_guard lock(mutex_);
    return offers_;
}

std::vector<SimContentPacket> SimCfuDevice::packets() const {
    std::lock_guard lock(mutex_);
    return packets_;
}

std::vector<uint8_t> SimCfuDevice::image() const {
    std::lock_guard lock(mutex_);
    return image_;
}

std::vector<std::vector<uint8_t>> SimCfuDevice::refused_writes() const {
    std::lock_guard lock(mutex_);
    return refused_;
}

bool SimCfuDevice::gone() const {
    std::lock_guard lock(mutex_);
    return gone_;
}

// The lock is held for the whole request. After the device is gone every ioctl fails with ENODEV.
bool SimCfuDevice::on_ioctl(UMockdevIoctlClient* client) {
    const gulong request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    GError* error = nullptr;
    std::lock_guard lock(mutex_);
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    // The size is written as an int into the four bytes resolved from the client.
    if (request == HIDIOCGRDESCSIZE) {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), &error);
        if (!data) return fail(client, error);
        const int size = static_cast<int>(report_descriptor().size());
        std::memcpy(data->data, &size, sizeof size);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    if (request == HIDIOCGRDESC) {
        UMockdevIoctlData* data =
            umockdev_ioctl_data_resolve(arg, 0, sizeof(hidraw_report_descriptor), &error);
        if (!data) return fail(client, error);
        auto* out = reinterpret_cast<hidraw_report_descriptor*>(data->data);
        const auto descriptor = report_descriptor();
        // Copies at most the size the client asked for. A larger request gets just the whole
        // descriptor, and a smaller one gets a truncated descriptor.
        const size_t n = std::min<size_t>(out->size, descriptor.size());
        std::memcpy(out->value, descriptor.data(), n);
        umockdev_ioctl_client_complete(client, 0, 0);
        return true;
    }
    // HIDIOCGFEATURE carries the buffer length in the request code, so it is matched by type and
    // number and the length is read back with _IOC_SIZE.
    if (_IOC_TYPE(request) == 'H' && _IOC_NR(request) == 0x07) {  // HIDIOCGFEATURE(len)
        const size_t length = _IOC_SIZE(request);
        if (length == 0) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return true;
        }
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, length, &error);
        if (!data) return fail(client, error);
        // The client puts the wanted report ID in the first byte. Only the version report is
        // served.
        if (data->data[0] != kSimVersionReportId) {
            umockdev_ioctl_client_complete(client, -1, EINVAL);
            return true;
        }
        // The layout is the ID, then header, firmware_version and property, each four bytes
        // little-endian. If version_report_length is under 12, the fields are cut off to fit, and
        // any bytes past 12 stay zero. For example, a length of 60 gives 61 bytes, and a 64-byte
        // buffer receives 61 of them.
        std::vector<uint8_t> report(1 + config_.version_report_length, 0);
        report[0] = kSimVersionReportId;
        const uint8_t fields[12] = {static_cast<uint8_t>(config_.header),
                                    static_cast<uint8_t>(config_.header >> 8),
                                    static_cast<uint8_t>(config_.header >> 16),
                                    static_cast<uint8_t>(config_.header >> 24),
                                    config_.firmware_version[0],
                                    config_.firmware_version[1],
                                    config_.firmware_version[2],
                                    config_.firmware_version[3],
                                    static_cast<uint8_t>(config_.property),
                                    static_cast<uint8_t>(config_.property >> 8),
                                    static_cast<uint8_t>(config_.property >> 16),
                                    static_cast<uint8_t>(config_.property >> 24)};
        for (size_t i = 0; i < sizeof fields && i + 1 < report.size(); ++i) report[i + 1] = fields[i];
        const size_t n = std::min(length, report.size());
        std::memcpy(data->data, report.data(), n);
        umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
        return true;
    }
    umockdev_ioctl_client_complete(client, -1, ENOTTY);
    return true;
}

// A gone device fails reads with EIO rather than ENODEV. An empty queue gives EAGAIN instead of
// blocking, and a report longer than the buffer loses its tail.
bool SimCfuDevice::on_read(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, EIO);
        return true;
    }
    if (input_.empty()) {
        umockdev_ioctl_client_complete(client, -1, EAGAIN);
        return true;
    }
    std::vector<uint8_t> report = std::move(input_.front());
    input_.pop_front();
    const size_t n = std::min<size_t>(report.size(), arg->data_len);
    umockdev_ioctl_data_update(arg, 0, report.data(), static_cast<gint>(n));
    umockdev_ioctl_client_complete(client, static_cast<glong>(n), 0);
    return true;
}

// Only exact-size offer and content reports are accepted. Anything else is kept in refused_ for
// the test and answered with EINVAL, and an accepted write reports its full length.
bool SimCfuDevice::on_write(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    std::lock_guard lock(mutex_);
    if (gone_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return true;
    }
    const uint8_t* report = arg->data;
    const size_t length = arg->data_len;
    if (length == 0 || !config_.update_usages) {
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }
    // Even when the script makes the device disappear here, this write still succeeds. Only later
    // requests see gone_.
    if (report[0] == kSimOfferReportId && length == kOfferBytes) {
        answer_offer(report, length);
    } else if (report[0] == kSimContentReportId && length == kContentBytes) {
        answer_content(report, length);
    } else {
        refused_.emplace_back(report, report + length);
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return true;
    }
    umockdev_ioctl_client_complete(client, static_cast<glong>(length), 0);
    return true;
}

// The offer is recorded before the disappearance check, so offers() also shows the offer that made
// the device vanish.
void SimCfuDevice::answer_offer(const uint8_t* report, size_t length) {
    offers_.emplace_back(report, report + length);
    if (script_.disappear_at_offer) {
        gone_ = true;
        return;
    }
    // The stray report is a content response with sequence 0 and status 0, queued ahead of the
    // offer response.
    if (script_.stray_report_before_offer_response) queue_content_response(0, 0);
    if (script_.offer == CfuScript::Offer::silence) return;
    std::vector<uint8_t> response(1 + config_.response_length, 0);
    response[0] = kSimOfferResponseId;
    // The fields need response_length of at least 16. A shorter response is sent as an ID followed
    // by zeros. Byte 4 echoes the offer's token, byte 9 holds the reject reason and byte 13 holds
    // the Offer value.
    if (response.size() >= 17) {
        response[4] = report[4];  // token
        response[9] = script_.reject_reason;
        response[13] = static_cast<uint8_t>(script_.offer);
    }
    input_.push_back(std::move(response));
}

// Header: byte 1 holds the flags, byte 2 the length, bytes 3-4 the little-endian sequence and
// bytes 5-8 the little-endian address. Data starts at byte 9.
void SimCfuDevice::answer_content(const uint8_t* report, size_t) {
    SimContentPacket packet;
    packet.flags = report[1];
    packet.length = report[2];
    packet.sequence = static_cast<uint16_t>(report[3] | report[4] << 8);
    packet.address = static_cast<uint32_t>(report[5] | report[6] << 8 | report[7] << 16) |
                     static_cast<uint32_t>(report[8]) << 24;
    packets_.push_back(packet);
    // A 1-based count of every content packet since construction, which the script's *_at_packet
    // fields are compared against.
    const uint32_t number = static_cast<uint32_t>(packets_.size());

    // The length is clamped to the 52 data bytes present. For example, address 0x100 with length
    // 52 grows the image to 0x134 bytes, and any gap is zero-filled by the resize.
    const size_t length = std::min<size_t>(packet.length, kContentBytes - 9);
    // Packets addressed past the limit are still recorded and answered, but not stored.
    if (packet.address <= kMaxImageBytes) {
        if (image_.size() < packet.address + length) image_.resize(packet.address + length);
        std::copy_n(report + 9, length, image_.begin() + packet.address);
    }

    // Checks run in order: disappearance, then silence, then error, then wrong sequence. The first
    // match for a packet number wins.
    if (number == script_.disappear_at_packet) {
        gone_ = true;
        return;
    }
    if (number == script_.silence_at_packet) return;
    if (number == script_.error_at_packet) {
        queue_content_response(packet.sequence, script_.error_status);
        return;
    }
    // First answers with sequence+1. The correct response follows only when
    // correct_after_wrong_sequence is set.
    if (number == script_.wrong_sequence_at_packet) {
        queue_content_response(static_cast<uint16_t>(packet.sequence + 1), 0);
        if (!script_.correct_after_wrong_sequence) return;
    }
    queue_content_response(packet.sequence, 0);
}

// The sequence goes little-endian into bytes 1-2 and the status into byte 5. With a
// response_length under 5, only the ID is sent.
void SimCfuDevice::queue_content_response(uint16_t sequence, uint8_t status) {
    std::vector<uint8_t> response(1 + config_.response_length, 0);
    response[0] = kSimContentResponseId;
    if (response.size() >= 6) {
        response[1] = static_cast<uint8_t>(sequence);
        response[2] = static_cast<uint8_t>(sequence >> 8);
        response[5] = status;
    }
    input_.push_back(std::move(response));
}

// The testbed only takes effect when the process runs under umockdev's preload library, so
// construction fails early without it.
SimHidBus::SimHidBus() {
    const char* preload = std::getenv("LD_PRELOAD");
    if (!preload || !std::strstr(preload, "umockdev"))
        throw std::runtime_error("the simulated HID bus needs umockdev-wrapper");
    testbed_ = umockdev_testbed_new();
}

// Handlers are detached from their nodes before the testbed and the handler references are
// released. The devices they point at are destroyed after this body, along with the members.
SimHidBus::~SimHidBus() {
    for (const auto& device : devices_)
        umockdev_testbed_detach_ioctl(testbed_, device->node().c_str(), nullptr);
    g_object_unref(testbed_);
    for (UMockdevIoctlBase* handler : handlers_) g_object_unref(handler);
}

// Nodes are named hidraw0, hidraw1 and so on, in order of addition. The handler's signals get the
// raw device pointer, which stays valid while devices_ owns the device.
SimCfuDevice& SimHidBus::add_device(const CfuDeviceConfig& config) {
    const size_t index = devices_.size();
    const std::string name = "hidraw" + std::to_string(index);
    auto device = std::make_unique<SimCfuDevice>(config, "/dev/" + name);

    UMockdevIoctlBase* handler = umockdev_ioctl_base_new();
    g_signal_connect(handler, "handle-ioctl", G_CALLBACK(handle_ioctl), device.get());
    g_signal_connect(handler, "handle-read", G_CALLBACK(handle_read), device.get());
    g_signal_connect(handler, "handle-write", G_CALLBACK(handle_write), device.get());
    handlers_.push_back(handler);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed_, device->node().c_str(), handler, &error)) {
        const std::string message = error ? error->message : "attach failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }

    // For example, vendor 0x1234 and product 0x5678 at index 0 give "0003:1234:5678.0001". HID_ID
    // below uses eight hex digits per id.
    char hid_name[32];
    std::snprintf(hid_name, sizeof hid_name, "0003:%04X:%04X.%04zX", config.vendor_id, config.product_id,
                  index + 1);
    char hid_id[40];
    std::snprintf(hid_id, sizeof hid_id, "0003:%08X:%08X", config.vendor_id, config.product_id);
    const std::string parent = "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(index + 1) +
                               "/1-" + std::to_string(index + 1) + ":1.0/" + hid_name;
    // Two udev records: a hid parent carrying HID_ID and HID_NAME, and its hidraw child carrying
    // DEVNAME and the dev number, with major 245 and minor equal to the index.
    const std::string text = "P: " + parent + "\nE: SUBSYSTEM=hid\nE: HID_ID=" + hid_id +
                             "\nE: HID_NAME=Simulated CFU device\n\n"
                             "P: " +
                             parent + "/hidraw/" + name + "\nN: " + name +
                             "\nE: SUBSYSTEM=hidraw\nE: DEVNAME=/dev/" + name +
                             "\nA: dev=245:" + std::to_string(index) + "\\n\n";
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        const std::string message = error ? error->message : "add failed";
        g_clear_error(&error);
        throw std::runtime_error(message);
    }
    devices_.push_back(std::move(device));
    return *devices_.back();
}

}  // namespace zelm::sim
