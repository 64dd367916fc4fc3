// The message-polling thread: reads the camera's message FIFO (vendor read,
// selector 0xC0) and hands each message to the message callback.
//
// One process-wide polling record. The thread captures the open device
// handle of the polled DFU_Handle's first interface when it starts, and is
// stopped and joined before that handle is closed (UsbHandleCloser does this
// itself), so it never reads through a closed handle.
#pragma once

#include <libusb-1.0/libusb.h>
#include <atomic>
#include <cstdint>
#include <string>

#include "core/results.h"
#include "zelm_dfu.h"

struct DFU_Context;

// The handle the next start polls (set by the key handshake).
void dfu_qvit_set_polling_handle(DFU_Handle* handle);
// Forgets handle as the polled handle (its context is going away).
void dfu_qvit_forget_polling_handle(DFU_Handle* handle);

// Stops a running thread (joined), then starts a new one on the polled handle.
void dfu_qvit_start_polling();
// Sets the stop flag and joins the thread. Returns at once when none runs.
// From the polling thread itself (a callback) it only sets the flag.
void dfu_qvit_stop_polling();
// Stops the thread when it reads through device (before device is closed).
void dfu_qvit_release_device(libusb_device_handle* device);

// True while a started thread has not ended.
bool dfu_qvit_polling_running();
// The end code of the last thread: 1 stopped (or no handle / context),
// 0 no open device, kDfuErrVendorRead a FIFO read failed.
int dfu_qvit_polling_result();

// The message of a FIFO answer of `received` bytes: its text up to the
// first NUL or the last byte received; empty for none.
std::string qvit_fifo_message(const uint8_t* answer, int received);

// The thread's body.
int dfu_qvit_polling_func(DFU_Handle* handle, DFU_Context* ctx, libusb_device_handle* device,
                          const std::atomic<bool>& stop);
