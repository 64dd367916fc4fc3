// DFU_Upload: the device's flash into a file, then back to run-time mode.
#include <algorithm>

#include "core/log.h"
#include "dfuse/dfuse.h"
#include "exports/export_support.h"
#include "file/replacing_file.h"
#include "prepare/download_operations.h"
#include "transfer/dfuload.h"
#include "usb/dfu_requests.h"
#include "vendor/message_polling.h"

namespace {

constexpr int32_t kMaxUploadSize = 0x10000000;
constexpr const char* kName = "DFU_Upload";  // the log prefix's function name

// The plain loop's expected size: the caller's size capped; a negative size
// asks for everything up to the device's short block.
int32_t upload_limit(int32_t size) { return std::clamp<int32_t>(size, 0, kMaxUploadSize); }

// Stops the message polling, sends DFU_DETACH and resets the device back to
// run-time mode. DFU_OK, or DFU_ERR_USB when the reset fails other than by
// the device having left already.
int return_to_runtime(DFU_Handle* handle, DfuInterface* dif, DFU_LogCallback log) {
    dfu_qvit_stop_polling();  // the device leaves the bus: nothing may read through it any more
    if (dfu_detach(dif->dev_handle.get(), dif->interface) < 0)
        DFU_LOG_AS(log, kName, " [util] can't detach\r\n");
    DFU_LOG_AS(log, kName, " [util] Resetting USB to switch back to runtime mode\r\n");
    const int r = libusb_reset_device(dif->dev_handle.get());
    DFU_LOG_AS(log, kName, " [util] Resetting USB to switch back to runtime mode\r\n");
    if (dfu_reset_failed(r)) {
        DFU_LOG_AS(log, kName, " [util] error resetting after download: %s\r\n", libusb_error_name(r));
        dfu_set_last_error(handle, r);
        return DFU_ERR_USB;
    }
    return DFU_OK;
}

int cannot_write(DFU_LogCallback log, const char* output_path) {
    DFU_LOG_AS(log, kName, " [util] Cannot open file %s for writing", output_path);
    return DFU_ERR_OUTPUT_FILE;
}

int upload_prepared(DFU_Handle* handle, const char* output_path, int32_t size) {
    DFU_Context* ctx = handle->context;
    DFU_LogCallback log = ctx->log_callback.load();
    DfuInterface* dif = dfu_first_interface(ctx);
    if (!dif || !dif->dev_handle) return DFU_ERR_PREPARE;

    ctx->file.name = output_path;
    // Written aside and named only once the whole dump is there: a failed
    // or killed upload leaves an earlier file of that name as it was.
    ReplacingFile file(output_path);
    if (!file.valid()) return cannot_write(log, output_path);

    int r;
    if (ctx->dfuse_mode) {
        const char* options = ctx->dfuse_options ? ctx->dfuse_options->c_str() : nullptr;
        r = dfuse_do_upload(ctx, dif, ctx->transfer_size, file.fd(), options);
    } else {
        r = dfuload_do_upload(ctx, dif, ctx->transfer_size, upload_limit(size), nullptr, DFULOAD_UPLOAD_PLAIN,
                              file.fd());
    }
    if (!file.flush() && r >= 0) r = LIBUSB_ERROR_IO;  // what was written may not be on disk
    dfu_set_last_error(handle, r);
    if (r < 0) return DFU_ERR_USB;
    // The whole dump is kept whatever the way back to run-time mode brings;
    // a failed reset outweighs a dump that could not be kept.
    const bool kept = file.commit();
    const int result = return_to_runtime(handle, dif, log);
    const int file_result = kept ? DFU_OK : cannot_write(log, output_path);
    return result != DFU_OK ? result : file_result;
}

int upload(DFU_Handle* handle, const char* output_path, int32_t size) {
    dfu_copy_callbacks(handle);
    int r = DFU_ERR_PREPARE;
    if (DFU_Internal_Prepare(handle, false)) r = upload_prepared(handle, output_path, size);
    dfu_end_device_operation(handle->context);
    return r;
}

}  // namespace

extern "C" ZELM_DFU_API int DFU_Upload(DFU_Handle* handle, const char* output_path, int32_t size) {
    if (!handle || !output_path || !handle->context) return DFU_ERR_ARGUMENT;
    return dfu_handle_export(handle, [&] { return upload(handle, output_path, size); });
}
