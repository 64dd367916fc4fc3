/*
 * Shared steps of the exports: copying a handle's callbacks into its context, ending a device
 * operation, and turning caller paths into file record names.
 */
#include "exports/export_support.h"

#include "usb/probe.h"

void dfu_copy_callbacks(DFU_Handle* handle) {
    DFU_Context* ctx = handle->context;
    ctx->log_callback = handle->log_callback;
    ctx->progress_callback = handle->progress_callback;
    ctx->message_callback = handle->message_callback;
}

void dfu_end_device_operation(DFU_Context* ctx) {
    // A null context is tolerated, so callers need not check first.
    if (!ctx) return;
    if (DfuInterface* dif = dfu_first_interface(ctx); dif && dif->dev_handle) {
        // libusb releases only the interfaces this handle claimed; others are
        // refused without a request.
        libusb_release_interface(dif->dev_handle.get(), dif->interface);
        dif->dev_handle.reset();
    }
    disconnect_devices(ctx);
}

std::string dfu_file_name_from_path(std::string path) {
    // Only the exact path "-" is changed; "./-" still names that file but is not the loader's
    // standard-input name.
    if (path == "-") return "./-";
    return path;
}
