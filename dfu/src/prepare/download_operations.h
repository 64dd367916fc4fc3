// The operations behind the download, upload, detach and erase exports:
// bringing a camera into DFU mode and ready for transfers, deciding whether
// a file may go to it and downloading it, erasing its flash through a
// synthetic image, and downloading from or uploading into memory.
#pragma once

#include <libusb-1.0/libusb.h>

#include <cstdint>

#include "core/context.h"
#include "zelm_dfu.h"

// True when the device is open in DFU mode with its DFU interface claimed,
// the alternate setting chosen, the state idle and the transfer size known.
// A run-time device is detached, reset and found again at the full port
// path it left (in DFU mode, with any ids); the context stays bound to that
// path. A device in dfuMANIFEST-WAIT-RESET (an earlier host stopped after
// the manifestation) is reset, found again at its port path and prepared
// from the start, at most kWaitResetTries times (wait_reset.h).
// detach_only: returns true right after the run-time detach, with the
// device closed. False for a NULL handle or context, a device that cannot
// be found or opened, a failed claim, detach or status request on the
// run-time interface, a device that does not come back at its port path, a
// status loop that ends in a transfer error or does not reach idle within
// its bound, a device still waiting for a reset after those resets or not
// back after one, a poll timeout that would end past the busy budget
// (poll_bound.h), and a transfer size of 0. The last USB result and its
// name go to the handle's last-error fields.
bool DFU_Internal_Prepare(DFU_Handle* handle, bool detach_only);

// Downloads the context's loaded file: id matching (unless the flash code says
// the camera takes any file, or options bits 0 and 1 are both set; the file's
// ids adopted by the match hold for this download only), preparation, the
// DfuSe or plain download, then DFU_DETACH and a reset back to run-time mode
// when the handle's reset-after-operation field is set. Result: DFU_OK;
// DFU_ERR_ARGUMENT NULL handle or context; DFU_ERR_FILE the file does not
// belong to the device or no file is loaded; DFU_ERR_PREPARE preparation
// failed; DFU_ERR_USB a transfer or reset error.
int DFU_Internal_Perform_Download(DFU_Handle* handle);

// Erases megabits * 0x20000 bytes of flash through the erase image of the
// device's chip family. Result: DFU_OK; DFU_ERR_ARGUMENT NULL handle or
// context, or megabits outside 1..2047; DFU_ERR_PARAMETER_BLOCK the chip family
// cannot be determined or has no image; else the download's result.
int DFU_Internal_Erase(DFU_Handle* handle, int megabits);

// Loads image (suffix optional, rewrite as given) as the context's file and
// downloads it. Result: DFU_ERR_ARGUMENT NULL handle, image or context; the
// loader's error; else DFU_Internal_Perform_Download's result.
int DFU_Internal_Download_Buffer(DFU_Handle* handle, const void* image, uint32_t size, bool rewrite);

// Reads the device's flash into a new buffer (malloc'd; the caller frees it
// with free()). The plain upload reads the context's expected size (0 = until a
// short block). With reset set, a successful read ends with DFU_DETACH and a
// USB reset. Result: DFU_OK; DFU_ERR_ARGUMENT NULL argument or context;
// DFU_ERR_PREPARE preparation failed; DFU_ERR_OUTPUT_FILE the temporary file or
// the buffer cannot be had; DFU_ERR_USB transfer or reset error. The outputs
// are written only on DFU_OK.
int DFU_Internal_Upload_Buffer(DFU_Handle* handle, uint8_t** out_buffer, uint32_t* out_size, uint32_t reset);

// Whether the download checks the file's ids against the device: asks the
// camera through the camera access library for its flash code. True (check)
// whenever the camera or the library cannot tell.
bool DFU_Internal_ReadFlashCode(DFU_Handle* handle);

// The first found interface; when the found list is empty (an earlier
// operation dropped it), probes again with the context's own filters and
// port binding, up to 10 more times 500 ms apart. nullptr when none.
DfuInterface* dfu_find_device_again(DFU_Context* ctx);

// A USB reset failed: any error but the device having left the bus (it
// re-enumerates, or it went already after DFU_DETACH).
inline bool dfu_reset_failed(int result) {
    return result < 0 && result != LIBUSB_ERROR_NOT_FOUND && result != LIBUSB_ERROR_NO_DEVICE;
}

// Stores result and "%s\r\n" of its name in the handle's last-error fields
// (a non-negative result is stored as 0).
void dfu_set_last_error(DFU_Handle* handle, int result);
