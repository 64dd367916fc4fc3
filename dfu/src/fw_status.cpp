// The camera's firmware status byte: vendor read selector 0, vendor write
// with the status in wValue.
#include <libusb-1.0/libusb.h>

#include "context.h"
#include "download_operations.h"
#include "extension.h"
#include "log.h"
#include "vendor_transport.h"

namespace {

// Finds the device again (an earlier operation may have dropped the found
// list) and opens it for one call when it is not open; closes it again at
// the end.
class OpenedForCall {
public:
    explicit OpenedForCall(DFU_Context* ctx) : dif_(dfu_find_device_again(ctx)) {
        if (!dif_) {
            result_ = LIBUSB_ERROR_NO_DEVICE;
        } else if (!dif_->dev_handle) {
            result_ = usb_open(dif_->dev.get(), dif_->dev_handle);
            opened_ = result_ == 0;
        }
    }
    ~OpenedForCall() {
        if (opened_ && dif_) dif_->dev_handle.reset();
    }
    OpenedForCall(const OpenedForCall&) = delete;
    OpenedForCall& operator=(const OpenedForCall&) = delete;

    int result() const { return result_; }

private:
    DfuInterface* dif_;
    int result_ = 0;
    bool opened_ = false;
};

}  // namespace

int DFU_Internal_GetFWStatus(DFU_Handle* handle, uint8_t* status) {
    if (!handle || !handle->context || !status) return DFU_ERR_ARGUMENT;
    DFU_LogCallback log = handle->context->log_callback.load();
    OpenedForCall device(handle->context);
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
    OpenedForCall device(handle->context);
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
