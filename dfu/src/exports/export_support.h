// What the operation exports share: the callback copies, the end of a device
// operation, the guard at the C boundary, and file names from caller paths.
#pragma once

#include <string>
#include <utility>

#include "core/context.h"
#include "core/export_guard.h"
#include "zelm_dfu.h"

// Copies the handle's log, progress and message callbacks into its context
// (the caller may change them between calls). Needs a context.
void dfu_copy_callbacks(DFU_Handle* handle);

// Releases the DFU interface and closes the open device handle, and drops
// the found-device list, so that the next operation finds the device again.
void dfu_end_device_operation(DFU_Context* ctx);

// A caller's path as a file record's name. The loader reads standard input
// for the name "-"; a caller's "-" is the file of that name.
std::string dfu_file_name_from_path(std::string path);

// Runs body through the one guard of the exports (core/export_guard.h): an
// allocation failure or any other exception becomes 1.
template <class Body>
int dfu_guarded_export(Body&& body) noexcept {
    return dfu_export_guard(DFU_ERR_ARGUMENT, DFU_ERR_ARGUMENT, std::forward<Body>(body));
}

// Marks ctx as worked on by an export for this object's life. entered() is
// false when another export already works on it (a callback of the handle
// calling back into the library): the caller refuses the call with
// DFU_ERR_ARGUMENT and touches nothing. A null ctx is always entered.
class DfuExportScope {
public:
    explicit DfuExportScope(DFU_Context* ctx) noexcept
        : ctx_(ctx && !ctx->in_export.exchange(true) ? ctx : nullptr), entered_(!ctx || ctx_) {}
    ~DfuExportScope() {
        if (ctx_) ctx_->in_export = false;
    }
    DfuExportScope(const DfuExportScope&) = delete;
    DfuExportScope& operator=(const DfuExportScope&) = delete;

    bool entered() const { return entered_; }

private:
    DFU_Context* ctx_;
    bool entered_;
};

// Runs body through the guard on a handle whose context it does not free or
// replace, refused with DFU_ERR_ARGUMENT while another export works on
// that context.
template <class Body>
int dfu_handle_export(DFU_Handle* handle, Body&& body) noexcept {
    DfuExportScope scope(handle->context);
    if (!scope.entered()) return DFU_ERR_ARGUMENT;
    return dfu_guarded_export(std::forward<Body>(body));
}
