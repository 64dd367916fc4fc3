// The frame exports: version, initialise, list, finalise.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/context.h"
#include "core/log.h"
#include "devices/devices.h"
#include "exports/export_support.h"
#include "prepare/camera_library.h"
#include "usb/device_path.h"
#include "usb/probe.h"
#include "vendor/message_polling.h"
#include "vendor/vendor_transport.h"
#include "zelm_dfu.h"

// These asserts pin the packed C layout: the handle is 1146 bytes with options in its last 4, and
// each of the 100 device list entries is 237 bytes.
static_assert(sizeof(DFU_Handle) == 4 + 8 + 2 * 3 + 8 * 3 + 8 * 5 + 4 + 1024 + 4 + 8 * 3 + 4 + 4);
static_assert(offsetof(DFU_Handle, context) == 4);
static_assert(offsetof(DFU_Handle, strings) == 18);
static_assert(offsetof(DFU_Handle, last_error_text) == 86);
static_assert(offsetof(DFU_Handle, options) == 1142);
static_assert(sizeof(DFU_DeviceList) == 4 + 100 * (2 + 2 + 2 + 1 + 1 + 30 + 100 + 100) + 1);
static_assert(sizeof(DFU_FirmwareInfo) == 18);
static_assert(sizeof(DFU_FirmwareInfo2) == 20);

namespace {

// Returned unchanged by DFU_GetVersion.
constexpr int kLibraryVersion = 0x26052001;
// Size of every text buffer the library allocates and of the string descriptor reads in
// initialize.
constexpr size_t kTextBuffer = 256;

// The handle's text fields are library-owned 256-byte buffers.
char* new_text_buffer() { return std::make_unique<char[]>(kTextBuffer).release(); }

// The handle is packed: its pointer fields are read and written by value,
// never bound to references.
void free_interface_texts(DFU_Handle* handle) {
    for (int i = 0; i < 5; ++i) {
        // The unique_ptr frees the buffer at the end of the iteration; nulling the field lets a
        // later finalize run without freeing it twice.
        std::unique_ptr<char[]> owned(handle->interface_strings[i]);
        handle->interface_strings[i] = nullptr;
    }
}

void free_text_buffers(DFU_Handle* handle) {
    // The three string fields are freed first, then the five interface texts.
    for (int i = 0; i < 3; ++i) {
        std::unique_ptr<char[]> owned(handle->strings[i]);
        handle->strings[i] = nullptr;
    }
    free_interface_texts(handle);
}

// Copies text into a fixed field of cap bytes, always terminated.
void copy_text(char* dst, size_t cap, const std::string& text) {
    // cap - 1 leaves room for the terminator, so cap must be at least 1; with cap 30 and 40
    // characters, 29 are copied and the other 1 byte is zero.
    size_t n = std::min(text.size(), cap - 1);
    std::memcpy(dst, text.data(), n);
    // The whole remainder is zeroed, so no earlier contents stay behind the terminator.
    std::memset(dst + n, 0, cap - n);
}

int finalize(DFU_Handle* handle) {
    // A handle that has no context still has its text buffers freed and the camera library
    // unloaded.
    if (handle->context) {
        // The polling thread reads through this context's device handle.
        dfu_qvit_stop_polling();
        dfu_qvit_forget_polling_handle(handle);
        std::unique_ptr<DFU_Context> ctx(handle->context);
        // The field is nulled before the interfaces are cleared, so the handle never points at a
        // half-torn context.
        handle->context = nullptr;
        ctx->interfaces.clear();
        // Interfaces, with their device handles, are cleared before the libusb context is
        // released.
        ctx->usb.reset();
    }
    free_text_buffers(handle);
    UnloadCameraLibrary();
    return DFU_OK;
}

int initialize(DFU_Handle* handle, int vendor, int product, int release, const char* path_filter) {
    // A handle that is initialised again first drops its old context, strings and camera library.
    finalize(handle);

    std::unique_ptr<DFU_Context> owned;
    try {
        owned = std::make_unique<DFU_Context>();
    } catch (const std::bad_alloc&) {
        DFU_LOG_AS(dfu_global_log_sink(), "dfu_malloc", "Cannot allocate memory of size %d bytes",
                   static_cast<int>(sizeof(DFU_Context)));
        return DFU_ERR_ARGUMENT;
    }
    DfuContextReset(*owned);
    owned->in_export = true;  // callbacks may run from here on: no export on it until this one returns
    DFU_Context* ctx = owned.get();
    ctx->log_callback = handle->log_callback;
    ctx->progress_callback = handle->progress_callback;
    ctx->message_callback = handle->message_callback;
    ctx->user_word = handle->user_word;
    // Bit 0 of the handle options selects any_mode; no other bits are read.
    ctx->any_mode = handle->options & 1;

    libusb_context* usb = nullptr;
    int r = libusb_init(&usb);
    if (r != 0) return r;  // owned frees the context; the handle's field stays NULL
    ctx->usb.reset(usb);
    // The handle receives the context only once libusb is up.
    handle->context = owned.release();

    if (path_filter) ctx->path = path_filter;
    // IDs are cut to 16 bits, so 0x12345 matches product 0x2345.
    probe_devices(ctx, usb, static_cast<uint16_t>(vendor), static_cast<uint16_t>(product),
                  static_cast<uint16_t>(release), 0, 0, 0, PROBE_MODE_FIND);
    DfuInterface* dif = dfu_first_interface(ctx);
    if (!dif) {
        // finalize drops the new context, so the handle ends up with no context.
        finalize(handle);
        return DFU_ERR_NO_DEVICE;
    }
    // The handle reports the IDs of the first matching interface only.
    handle->vendor_id = dif->vendor;
    handle->product_id = dif->product;
    handle->device_release = dif->bcdDevice;

    // The strings exist (empty) even when the device cannot be opened.
    for (int i = 0; i < 3; ++i) handle->strings[i] = new_text_buffer();

    {
        UsbDeviceHandle h;
        r = usb_open(dif->dev.get(), h);
        // If the open fails, the libusb error is returned with the context and the three empty
        // strings kept.
        if (r != 0) return r;
        for (int i = 0; i < 3; ++i) {
            auto* buf = reinterpret_cast<unsigned char*>(handle->strings[i]);
            // Descriptor indexes 1 to 3 fill strings 0 to 2; a failed read leaves that string
            // empty.
            if (libusb_get_string_descriptor_ascii(h.get(), static_cast<uint8_t>(i + 1), buf, kTextBuffer) <
                0)
                buf[0] = '\0';
        }
    }
    handle->reset_after_operation = 1;
    DFU_LOG_AS(ctx->log_callback.load(), "DFU_Initialize", "test..\n");
    dfu_qvit_get_dev_info(handle);

    // Any interface texts present at this point are freed, so all five stay null when the lookup
    // finds nothing.
    free_interface_texts(handle);
    zelm::devices::DeviceInterfaceTexts texts;
    if (FindDeviceInterfacePaths(dif->vendor, dif->product, dif->bcdDevice, get_path(dif->dev.get()),
                                 texts) == zelm::devices::kFound) {
        // This order fixes which text lands in each of the five interface_strings slots.
        const std::string* ordered[5] = {&texts.location, &texts.instance_key, &texts.friendly_name,
                                         &texts.instance_id, &texts.grandparent_id};
        for (int i = 0; i < 5; ++i) {
            handle->interface_strings[i] = new_text_buffer();
            // Each text is cut to 255 characters and zero-filled.
            copy_text(handle->interface_strings[i], kTextBuffer, *ordered[i]);
        }
    }
    return DFU_OK;
}

int get_list(DFU_DeviceList* list) {
    // Bit 0 of the list options selects any_mode, just as bit 0 of the handle options does in
    // initialize.
    const bool any_mode = list->options & 1;
    // The context here is local to this call; nothing of it outlives it.
    auto ctx = std::make_unique<DFU_Context>();
    DfuContextReset(*ctx);
    ctx->any_mode = any_mode;

    libusb_context* usb = nullptr;
    int r = libusb_init(&usb);
    // A failed libusb init still leaves a defined count of 0 for the caller.
    if (r != 0) {
        list->count = 0;
        return r;
    }
    ctx->usb.reset(usb);
    probe_devices(ctx.get(), usb, 0, 0, 0, 0, 0, 0, PROBE_MODE_LIST);

    uint32_t count = 0;
    for (const DfuInterface& dif : ctx->interfaces) {
        // Interfaces beyond DFU_MAX_DEVICES are dropped without an error.
        if (count >= DFU_MAX_DEVICES) break;
        list->vendor_id[count] = dif.vendor;
        list->product_id[count] = dif.product;
        list->device_release[count] = dif.bcdDevice;
        // Bus and port numbers are cut to one byte each.
        list->bus_number[count] = static_cast<uint8_t>(dif.bus);
        list->port_number[count] = static_cast<uint8_t>(dif.port);
        // sizeof on each array caps the copy at that field's own width.
        copy_text(list->interface_name[count], sizeof list->interface_name[count], dif.alt_name);
        copy_text(list->serial_number[count], sizeof list->serial_number[count], dif.serial_name);
        copy_text(list->port_path[count], sizeof list->port_path[count], get_path(dif.dev.get()));
        ++count;
    }
    list->count = count;
    // Devices are disconnected before the local context is destroyed.
    disconnect_devices(ctx.get());
    // r is 0 here; a probe failure only leaves the count lower.
    return r;
}

}  // namespace

extern "C" {

ZELM_DFU_API int DFU_GetVersion(void) { return kLibraryVersion; }

ZELM_DFU_API int DFU_Initialize(DFU_Handle* handle, int vendor_id, int product_id, int release,
                                const char* path_filter) {
    // Unlike DFU_Finalize, a null handle is an error here.
    if (!handle) return DFU_ERR_ARGUMENT;
    // Refused while an export works on the handle's context (a callback of
    // this handle calling back): finalising it would free what that export uses.
    if (handle->context && handle->context->in_export.exchange(true)) return DFU_ERR_ARGUMENT;
    const int r =
        dfu_guarded_export([&] { return initialize(handle, vendor_id, product_id, release, path_filter); });
    if (handle->context)
        handle->context->in_export = false;  // the new context, or the old one on an exception
    return r;
}

ZELM_DFU_API int DFU_GetList(DFU_DeviceList* list) {
    // No handle is involved, so no export scope is taken; only the guard applies.
    if (!list) return DFU_ERR_ARGUMENT;
    return dfu_guarded_export([&] { return get_list(list); });
}

ZELM_DFU_API int DFU_Finalize(DFU_Handle* handle) {
    // Finalising a null handle counts as success.
    if (!handle) return DFU_OK;
    if (handle->context && handle->context->in_export.exchange(true)) return DFU_ERR_ARGUMENT;
    const int r = dfu_guarded_export([&] { return finalize(handle); });
    if (handle->context) handle->context->in_export = false;  // kept only when finalising threw
    return r;
}

}  // extern "C"
