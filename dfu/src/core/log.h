// The library's log line: one prefixed text per call to the caller's sink.
#pragma once

#include <cstdarg>

#include "zelm_dfu.h"

// Formats one line and hands it to sink (nothing happens when sink is NULL).
// Prefix "[%05d] " of the line number, or "[%s:%05d] " with the function name
// while the debug flag path exists; the line ends in "\r\n" unless it fills
// the 1024-byte buffer.
void dfu_log_printf(DFU_LogCallback sink, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void dfu_log_vprintf(DFU_LogCallback sink, const char* function, int line, const char* format, va_list args);

#define DFU_LOG(sink, ...) dfu_log_printf((sink), __func__, __LINE__, __VA_ARGS__)
#define DFU_LOG_AS(sink, name, ...) dfu_log_printf((sink), (name), __LINE__, __VA_ARGS__)

// The library-wide sink, used where no context exists.
DFU_LogCallback dfu_global_log_sink();
void dfu_set_global_log_sink(DFU_LogCallback sink);

// The path whose presence switches the function name into the prefix.
// Defaults to $ZELM_DFU_DBG_PATH, else "/tmp/zelm_dfu_dbg".
void dfu_set_debug_flag_path(const char* path);
