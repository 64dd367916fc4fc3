// The vendor extension: named commands run on the attached camera or on data
// the caller gives, and the camera's firmware status byte.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "zelm_dfu.h"

// The dispatcher's result when the command sets none (and when nothing ran).
constexpr int kExtensionDefaultResult = DFU_EXTENSION_DEFAULT_RESULT;

// Runs the command named by the text up to its first ':' (at most 259
// characters are read; the text is never used as a format). args are the
// command's arguments, read with va_copy (the caller's list is left unread).
// Every output the command has is set to a defined value before anything else
// happens. Commands that work on data alone run without the device; the others
// need the context's device: when it cannot be found again or opened the
// command does not run and the result is kExtensionDefaultResult. The device
// handle the call opened or used is closed at the end, after the message
// polling that reads through it has stopped, unless "start_polling_msg_fifo"
// keeps it open for the polling. Result: kExtensionDefaultResult unless the
// command sets its own; DFU_ERR_ARGUMENT for a NULL handle or command text.
int DFU_Internal_Extension(DFU_Handle* handle, const char* command, va_list args);

// The same with the arguments given directly.
int dfu_extension_call(DFU_Handle* handle, const char* command, ...);

// Reads the one-byte firmware status (vendor read, selector 0), opening the
// device for the call when it is not open. 0 with *status written; 1 NULL
// handle, context or status; the open's error; a negative code when the read
// fails or answers no byte.
int DFU_Internal_GetFWStatus(DFU_Handle* handle, uint8_t* status);

// Writes the firmware status (vendor write 0x1B, wValue the status, wIndex
// 0), opening the device for the call when needed. 0; 1 NULL handle or
// context; the open's error or the transfer's negative code.
int DFU_Internal_SetFWStatus(DFU_Handle* handle, uint8_t status);
