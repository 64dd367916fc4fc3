// Keeps a found interface open for the length of one call.
#pragma once

#include <libusb-1.0/libusb.h>

#include "usb/dfu_interface.h"

// Opens dif when it is not open already and closes it again at the end; an
// interface that was open stays open. result() is LIBUSB_ERROR_NO_DEVICE
// for a NULL dif, else 0 or the open's libusb error.
class OpenForCall {
public:
    explicit OpenForCall(DfuInterface* dif) : dif_(dif) {
        if (!dif_) {
            result_ = LIBUSB_ERROR_NO_DEVICE;
        } else if (!dif_->dev_handle) {
            result_ = usb_open(dif_->dev.get(), dif_->dev_handle);
            opened_ = result_ == 0;
        }
    }
    ~OpenForCall() {
        if (opened_) dif_->dev_handle.reset();
    }
    OpenForCall(const OpenForCall&) = delete;
    OpenForCall& operator=(const OpenForCall&) = delete;

    int result() const { return result_; }

private:
    DfuInterface* dif_;
    int result_ = 0;
    bool opened_ = false;
};
