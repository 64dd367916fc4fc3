// The results that the library's inner layers return beside libusb's
// negative LIBUSB_ERROR_* codes. Transfer loops, DfuSe, descriptor and vendor
// reads return 0 or a byte count on success, a libusb code when a request
// failed, or one of these; the transfer loops' own failures are
// LIBUSB_ERROR_IO. The exports answer with the DFU_ERR_* codes of zelm_dfu.h.
#pragma once

#include <libusb.h>

// A DfuSe file, memory layout, option text or element that cannot be used
// (the value of -EINVAL).
inline constexpr int kDfuErrInvalid = -22;

// A descriptor that is missing or malformed (the value of LIBUSB_ERROR_IO).
inline constexpr int kDfuErrDescriptor = LIBUSB_ERROR_IO;

// A vendor read (firmware status, message FIFO) that failed (the value of
// LIBUSB_ERROR_INVALID_PARAM).
inline constexpr int kDfuErrVendorRead = LIBUSB_ERROR_INVALID_PARAM;

// The device refused the vendor key handshake (the value of LIBUSB_ERROR_IO).
inline constexpr int kDfuErrHandshake = LIBUSB_ERROR_IO;

// The symbol file could not be unpacked for want of a temporary path (the
// value of -ENOMEM).
inline constexpr int kDfuErrNoTempPath = -12;
