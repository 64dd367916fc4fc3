/*
 * Opens a camera by vendor and product id, selects and claims its control interface, and sends raw
 * GET_CUR and SET_CUR class requests to the extension unit. The static open enumerates the bus,
 * and the constructor then claims the chosen interface. gone_ is set by any request that finds the
 * device missing; alive reads it before checking the bus, and the destructor reads it to skip the
 * release. Nothing here locks, so callers must serialise use.
 */
#include "camera/camera_link.h"

#include <optional>

#include "camera/camera_protocol.h"

namespace qcam {

namespace {

using ConfigDescriptor = zelm::sys::UsbPtr<libusb_config_descriptor>;

// The camera control interface of the active configuration: video control
// first, else the first vendor-specific interface.
std::optional<uint8_t> find_control_interface(libusb_device* device) {
    libusb_config_descriptor* raw = nullptr;
    if (libusb_get_active_config_descriptor(device, &raw) != LIBUSB_SUCCESS || raw == nullptr)
        return std::nullopt;
    const ConfigDescriptor config(raw);
    std::optional<uint8_t> vendor;
    // Only alternate setting 0 of each interface is checked; a video-control interface wins at
    // once even if a vendor interface came earlier, and among vendor interfaces only the first is
    // kept.
    for (int i = 0; i < config->bNumInterfaces; ++i) {
        const libusb_interface& interface = config->interface[i];
        if (interface.num_altsetting < 1 || interface.altsetting == nullptr) continue;
        const libusb_interface_descriptor& alt = interface.altsetting[0];
        if (alt.bInterfaceClass == camproto::kInterfaceClassVideo &&
            alt.bInterfaceSubClass == camproto::kInterfaceSubclassControl) {
            return alt.bInterfaceNumber;
        }
        if (alt.bInterfaceClass == camproto::kInterfaceClassVendor && !vendor) vendor = alt.bInterfaceNumber;
    }
    return vendor;
}

}  // namespace

CameraLink::CameraLink(UsbHandle handle, uint8_t interface, uint16_t vid, uint16_t pid)
    : handle_(std::move(handle)), interface_(interface), vid_(vid), pid_(pid) {
    // The video driver usually holds the control interface: let libusb detach
    // it for the session and attach it again on release.
    libusb_set_auto_detach_kernel_driver(handle_.get(), 1);
    // A failed claim is not fatal; claimed_ records it so the destructor releases only an
    // interface it actually holds.
    claimed_ = libusb_claim_interface(handle_.get(), interface_) == LIBUSB_SUCCESS;
}

CameraLink::~CameraLink() {
    // Once the device is known to be gone, there is nothing left to release it on.
    if (claimed_ && !gone_) libusb_release_interface(handle_.get(), interface_);
}

std::unique_ptr<CameraLink> CameraLink::open(libusb_context* context, uint16_t vid, uint16_t pid) {
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context, &raw);
    if (count < 0 || raw == nullptr) return nullptr;
    const UsbDeviceList list(raw);
    // The first matching device that also has a control interface and opens is used; devices
    // failing any of these steps are skipped, so a second camera with the same ids can still be
    // found.
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list.get()[i], &descriptor) != LIBUSB_SUCCESS) continue;
        if (descriptor.idVendor != vid || descriptor.idProduct != pid) continue;
        const auto interface = find_control_interface(list.get()[i]);
        if (!interface) continue;
        libusb_device_handle* handle = nullptr;
        if (libusb_open(list.get()[i], &handle) != LIBUSB_SUCCESS || handle == nullptr) continue;
        return std::make_unique<CameraLink>(UsbHandle(handle), *interface, vid, pid);
    }
    return nullptr;
}

int CameraLink::get(uint8_t selector, std::span<uint8_t> out, unsigned timeout_ms) {
    // Unlike set, an oversized read is shortened, and the returned count may be smaller than
    // out.size().
    if (out.size() > camproto::kMaxControlLength) out = out.first(camproto::kMaxControlLength);
    const int r = libusb_control_transfer(
        handle_.get(), camproto::kRequestTypeGet, camproto::kRequestGetCur, camproto::request_value(selector),
        camproto::request_index(interface_), out.data(), static_cast<uint16_t>(out.size()), timeout_ms);
    if (r == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
    return r;
}

int CameraLink::set(uint8_t selector, std::span<const uint8_t> data, unsigned timeout_ms) {
    if (data.size() > camproto::kMaxControlLength) return LIBUSB_ERROR_INVALID_PARAM;
    // libusb takes a non-const buffer for both directions; an OUT transfer only reads it.
    auto* bytes = const_cast<uint8_t*>(data.data());
    const int r = libusb_control_transfer(
        handle_.get(), camproto::kRequestTypeSet, camproto::kRequestSetCur, camproto::request_value(selector),
        camproto::request_index(interface_), bytes, static_cast<uint16_t>(data.size()), timeout_ms);
    if (r == LIBUSB_ERROR_NO_DEVICE) gone_ = true;
    if (r < 0) return r;
    // A short write counts as failure: success is reported only when every byte was transferred.
    return static_cast<size_t>(r) == data.size() ? 0 : LIBUSB_ERROR_IO;
}

bool CameraLink::alive(libusb_context* context) const {
    if (gone_) return false;
    libusb_device* own = libusb_get_device(handle_.get());
    libusb_device** raw = nullptr;
    const ssize_t count = libusb_get_device_list(context, &raw);
    if (count < 0 || raw == nullptr) return false;
    const UsbDeviceList list(raw);
    // Checks presence by looking for this link's own libusb_device pointer in a fresh device list.
    for (ssize_t i = 0; i < count; ++i) {
        if (list.get()[i] == own) return true;
    }
    return false;
}

}  // namespace qcam
