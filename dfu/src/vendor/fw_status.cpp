// The camera's firmware status byte: vendor read selector 0, vendor write
// with the status in wValue.
#include <libusb-1.0/libusb.h>

#include "core/context.h"
#include "core/log.h"
#include "extension/extension.h"
#include "prepare/download_operations.h"
#include "usb/open_for_call.h"
#include "vendor/vendor_transport.h"

int DFU_Internal_GetFWStatus(DFU_Handle* handle, uint8_t* status) {
    if (!handle || !handle->context || !status) return DFU_ERR_ARGUMENT;
    DFU_LogCallback log = handle->context->log_callback.load();
    // Found again: an earlier operation may have dropped the found list.
    OpenForCall device(dfu_find_device_again(handle->context));
    if (device.result() != 0) {
        DFU_LOG(log, " [util] Cannot open device\r\n");
        return device.result();
    }
    uint8_t byte = 0;
    const int r = dfu_qvit_get_data(handle, vendor::kSelectorFwStatus, &byte, 1);
    if (r != 1) {
        // A transfer error, or an answer without the status byte.
        const int code = r < 0 ? r : LIBUSB_ERROR_IO;
        DFU_LOG(log, "Not support get_fw_status(%d)...\n", code);
        return code;
    }
    *status = byte;
    DFU_LOG(log, " [util] FW Status : 0x%02X\r\n", byte);
    return DFU_OK;
}

int DFU_Internal_SetFWStatus(DFU_Handle* handle, uint8_t status) {
    if (!handle || !handle->context) return DFU_ERR_ARGUMENT;
    DFU_LogCallback log = handle->context->log_callback.load();
    OpenForCall device(dfu_find_device_again(handle->context));
    if (device.result() != 0) {
        DFU_LOG(log, " [util] Cannot open device\r\n");
        return device.result();
    }
    const int r = dfu_qvit_set_data(handle, status, 0);
    if (r < 0) {
        DFU_LOG(log, " [util] Not support set_fw_status(%d)...\n", r);
        return r;
    }
    DFU_LOG(log, " [util] Set FW Status to 0x%02X\n", status);
    return DFU_OK;
}
