// DFU_Internal_Extension: the name, the device and the command.
#include <libusb-1.0/libusb.h>

#include <cstring>

#include "core/log.h"
#include "extension/extension_command.h"
#include "prepare/download_operations.h"
#include "vendor/message_polling.h"

namespace {

constexpr size_t kNameBuffer = 260;  // the command text is read up to 259 characters

// Finds the context's device again and opens it. False (the command does not
// run) when no device is found, or it cannot be opened and is not in DFU mode.
bool acquire_device(ExtensionCall& call) {
    DFU_Context* ctx = call.ctx;
    DFU_LogCallback log = ctx->log_callback.load();
    DfuInterface* dif = dfu_find_device_again(ctx);
    if (!dif) return false;
    if (dif->dev_handle) {
        DFU_LOG_AS(log, "DFU_Internal_Extension", " Device is opened.\r\n");
    } else {
        const int r = usb_open(dif->dev.get(), dif->dev_handle);
        if (r != 0 && !dif->in_dfu_mode()) {
            DFU_LOG_AS(log, "DFU_Internal_Extension", " Cannot open device: %s\r\n", libusb_error_name(r));
            dfu_set_last_error(call.handle, r);
            return false;
        }
    }
    call.dif = dif;
    return true;
}

// Closes the device the call used, unless the message polling started by
// "start_polling_msg_fifo" still reads through it. Closing the handle stops
// a polling thread that uses it first (UsbHandleCloser).
void release_device(DFU_Context* ctx) {
    if (ctx->ext_polling && dfu_qvit_polling_running()) return;
    ctx->ext_polling = false;
    // The command may have dropped or replaced the found list: look again.
    if (DfuInterface* dif = dfu_first_interface(ctx)) dif->dev_handle.reset();
}

}  // namespace

int DFU_Internal_Extension(DFU_Handle* handle, const char* command, va_list args) {
    if (!handle || !command) return DFU_ERR_ARGUMENT;

    char name[kNameBuffer];
    size_t n = 0;
    while (n + 1 < kNameBuffer && command[n] != '\0' && command[n] != ':') {
        name[n] = command[n];
        ++n;
    }
    name[n] = '\0';

    const ExtensionCommand* cmd = find_extension_command(name);
    if (!cmd) return kExtensionDefaultResult;
    {
        ExtensionArgs preset_args(args);
        cmd->preset(preset_args);
    }

    ExtensionCall call;
    call.handle = handle;
    call.ctx = handle->context;
    const bool uses_device = cmd->needs == ExtensionNeeds::Device && call.ctx;
    if (uses_device && !acquire_device(call)) return kExtensionDefaultResult;
    {
        ExtensionArgs run_args(args);
        cmd->run(call, run_args);
    }
    if (uses_device) release_device(call.ctx);
    return call.result;
}

int dfu_extension_call(DFU_Handle* handle, const char* command, ...) {
    va_list args;
    va_start(args, command);
    const int r = DFU_Internal_Extension(handle, command, args);
    va_end(args);
    return r;
}
