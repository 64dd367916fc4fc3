#include "prepare/wait_reset.h"

#include <libusb-1.0/libusb.h>

#include <string>

#include "core/log.h"
#include "prepare/download_operations.h"
#include "usb/device_path.h"
#include "usb/probe.h"
#include "vendor/message_polling.h"

DfuInterface* dfu_reset_and_find_again(DFU_Context* ctx, DfuInterface* dif, DFU_LogCallback log, int& last) {
    constexpr const char* kName = "DFU_Internal_Prepare";
    DFU_LOG_AS(log, kName, " [util] dfuMANIFEST-WAIT-RESET, resetting USB...\r\n");
    dfu_qvit_stop_polling();  // the device leaves the bus: nothing may read through it any more
    if (libusb_device_handle* h = dif->dev_handle.get()) {
        libusb_release_interface(h, dif->interface);
        last = libusb_reset_device(h);
        if (dfu_reset_failed(last))
            DFU_LOG_AS(log, kName, " [util] error resetting: %s\r\n", libusb_error_name(last));
        dif->dev_handle.reset();
    }
    // Port numbers repeat on other hubs: the device is looked for at the
    // full port path it sits at, which stays the same when it re-enumerates.
    if (std::string path = get_path(dif->dev.get()); !path.empty()) ctx->path = std::move(path);
    disconnect_devices(ctx);
    DfuInterface* found = dfu_find_device_again(ctx);
    if (!found) DFU_LOG_AS(log, kName, " [util] Lost device after RESET?\r\n");
    return found;
}
