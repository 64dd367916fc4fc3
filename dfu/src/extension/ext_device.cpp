// Extension commands on the found device: "start_polling_msg_fifo",
// "stop_polling_msg_fifo", "detach_to_dfu_mode", "detach_to_app_mode",
// "get_device_descriptor", "dfu_internal_upload_buffer", "dfu_get_status".
#include <libusb-1.0/libusb.h>

#include <cstring>

#include "extension/extension_command.h"
#include "prepare/download_operations.h"
#include "usb/dfu_requests.h"
#include "usb/usb_descriptors.h"
#include "vendor/message_polling.h"
#include "vendor/vendor_transport.h"

namespace {

// The polling thread reads through the device handle of this call; the
// dispatcher keeps that handle open while the thread runs.
struct StartPolling : NoArguments {
    // The command does nothing unless the transport has the FIFO capability and the interface has
    // an open handle.
    static void run(ExtensionCall& call, const Args&) {
        if (!(dfu_qvit_capabilities() & QVIT_CAP_FIFO)) return;
        if (!call.dif || !call.dif->dev_handle) return;
        // Any running poll is stopped before the handle is switched, so only one polling thread
        // reads at a time.
        dfu_qvit_stop_polling();
        dfu_qvit_set_polling_handle(call.handle);
        dfu_qvit_start_polling();
        // The context records that polling was started through an extension command.
        call.ctx->ext_polling = true;
    }
};

struct StopPolling : NoArguments {
    static void run(ExtensionCall& call, const Args&) {
        if (!(dfu_qvit_capabilities() & QVIT_CAP_FIFO)) return;
        dfu_qvit_stop_polling();
        // call.ctx may be null here, so it is checked before the flag is cleared.
        if (call.ctx) call.ctx->ext_polling = false;
    }
};

// DFU_DETACH when the interface is in (to_dfu: not in) DFU mode; else 0.
template <bool ToDfu>
struct Detach : ResultArgument {
    static void run(ExtensionCall& call, const Args& a) {
        if (!call.dif) {
            put_result(a.result, DFU_ERR_ARGUMENT);
            return;
        }
        // Already in the target mode: success without any request.
        if (call.dif->in_dfu_mode() == ToDfu) {
            put_result(a.result, DFU_OK);
            return;
        }
        if (!call.dif->dev_handle) {
            // An interface with no open handle cannot be sent a request, so the result is
            // LIBUSB_ERROR_NO_DEVICE.
            put_result(a.result, LIBUSB_ERROR_NO_DEVICE);
            return;
        }
        // The device leaves the bus: nothing may poll it any more.
        dfu_qvit_stop_polling();
        call.ctx->ext_polling = false;
        // The result is dfu_detach's own return value, passed through unmapped.
        put_result(a.result, dfu_detach(call.dif->dev_handle.get(), call.dif->interface));
    }
};

struct GetDeviceDescriptor {
    struct Args {
        int* result;
        uint8_t* descriptor;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.descriptor = a.next<uint8_t*>();
        return r;
    }
    static void preset(const Args& a) {
        put_result(a.result, kExtensionDefaultResult);
        // 18 bytes are zeroed, so the caller's buffer must hold a full device descriptor.
        if (a.descriptor) std::memset(a.descriptor, 0, LIBUSB_DT_DEVICE_SIZE);
    }
    static void run(ExtensionCall& call, const Args& a) {
        if (!call.dif || !a.descriptor) {
            put_result(a.result, DFU_ERR_ARGUMENT);
            return;
        }
        // The descriptor is read through the libusb device, not through the open handle.
        put_result(a.result, read_device_descriptor_bytes(call.dif->dev.get(), a.descriptor));
    }
};

struct UploadBuffer {
    struct Args {
        int* result;
        uint8_t** buffer;
        uint32_t* size;
        uint32_t reset;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.buffer = a.next<uint8_t**>();
        r.size = a.next<uint32_t*>();
        // The reset flag arrives as an unsigned int.
        r.reset = a.next<unsigned>();
        return r;
    }
    static void preset(const Args& a) {
        put_result(a.result, kExtensionDefaultResult);
        // Outputs are nulled first, so a failed upload never leaves stale pointers behind.
        if (a.buffer) *a.buffer = nullptr;
        if (a.size) *a.size = 0;
    }
    static void run(ExtensionCall& call, const Args& a) {
        // Null output pointers are left to DFU_Internal_Upload_Buffer to handle.
        put_result(a.result, DFU_Internal_Upload_Buffer(call.handle, a.buffer, a.size, a.reset));
    }
};

struct GetStatus : ResultArgument {
    static void run(ExtensionCall& call, const Args& a) {
        if (!call.dif) {
            put_result(a.result, DFU_ERR_ARGUMENT);
            return;
        }
        // The status is stored in the context as well as reported.
        put_result(a.result, dfu_get_status(call.dif, &call.ctx->status));
    }
};

}  // namespace

const ExtensionCommand kExtStartPollingMsgFifo =
    extension_command<StartPolling>("start_polling_msg_fifo", ExtensionNeeds::Device);
const ExtensionCommand kExtStopPollingMsgFifo =
    extension_command<StopPolling>("stop_polling_msg_fifo", ExtensionNeeds::Device);
const ExtensionCommand kExtDetachToDfuMode =
    extension_command<Detach<true>>("detach_to_dfu_mode", ExtensionNeeds::Device);
const ExtensionCommand kExtDetachToAppMode =
    extension_command<Detach<false>>("detach_to_app_mode", ExtensionNeeds::Device);
const ExtensionCommand kExtGetDeviceDescriptor =
    extension_command<GetDeviceDescriptor>("get_device_descriptor", ExtensionNeeds::Device);
const ExtensionCommand kExtDfuInternalUploadBuffer =
    extension_command<UploadBuffer>("dfu_internal_upload_buffer", ExtensionNeeds::Device);
const ExtensionCommand kExtDfuGetStatus =
    extension_command<GetStatus>("dfu_get_status", ExtensionNeeds::Device);
