// DFU_Detach: the device into DFU mode (or, already there, DFU_DETACH sent
// to it).
#include "exports/export_support.h"
#include "prepare/download_operations.h"
#include "usb/dfu_requests.h"

namespace {

int detach(DFU_Handle* handle) {
    DFU_Context* ctx = handle->context;
    dfu_copy_callbacks(handle);
    int r = DFU_ERR_PREPARE;
    if (DFU_Internal_Prepare(handle, true)) {
        // A run-time device was detached by the preparation, which closed it;
        // a device already in DFU mode is open and gets the request here.
        DfuInterface* dif = dfu_first_interface(ctx);
        r = dif && dif->dev_handle ? dfu_detach(dif->dev_handle.get(), dif->interface) : DFU_OK;
        if (r > 0) r = DFU_OK;
    }
    // The device leaves for another mode: the next operation finds it anew.
    dfu_end_device_operation(ctx);
    return r;
}

}  // namespace

extern "C" ZELM_DFU_API int DFU_Detach(DFU_Handle* handle) {
    if (!handle || !handle->context) return DFU_ERR_ARGUMENT;
    return dfu_handle_export(handle, [&] { return detach(handle); });
}
