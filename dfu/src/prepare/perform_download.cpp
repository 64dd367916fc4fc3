// DFU_Internal_Perform_Download: the id check, the preparation, the download
// and the way back to run-time mode.
#include "core/log.h"
#include "dfuse/dfuse.h"
#include "prepare/download_operations.h"
#include "prepare/id_matching.h"
#include "prepare/white_list.h"
#include "transfer/dfuload.h"
#include "usb/dfu_requests.h"
#include "usb/probe.h"
#include "vendor/message_polling.h"
#include "vendor/vendor_transport.h"

namespace {

constexpr uint16_t kAnyId = 0xFFFF;
constexpr uint32_t kSkipMatching = 0x3;  // options bits 0 and 1

bool loaded(const DfuFile& f) {
    return f.total_size >= 0 && f.image.size() >= static_cast<size_t>(f.total_size) && f.prefix_size >= 0 &&
           f.suffix_size >= 0 && dfu_payload_size(f) >= 0;
}

bool same_or_any(uint16_t file_id, int32_t id) { return file_id == kAnyId || file_id == id; }

// Logs when the file names neither the run-time nor the DFU-mode ids.
void check_file_ids(DFU_Context* ctx, const DfuInterface* dif, DFU_LogCallback log) {
    const DfuFile& f = ctx->file;
    const bool runtime = same_or_any(f.idVendor, ctx->runtime_ids.vendor) &&
                         same_or_any(f.idProduct, ctx->runtime_ids.product);
    const bool dfu = same_or_any(f.idVendor, dif->vendor) && same_or_any(f.idProduct, dif->product);
    if (!runtime && !dfu)
        DFU_LOG_AS(log, "DFU_Internal_Perform_Download",
                   " [util] Error: File ID %04x:%04x does not match device (%04x:%04x or %04x:%04x)\r\n",
                   f.idVendor, f.idProduct, static_cast<unsigned>(ctx->runtime_ids.vendor & 0xFFFF),
                   static_cast<unsigned>(ctx->runtime_ids.product & 0xFFFF), dif->vendor, dif->product);
}

void stop_polling_if_running() {
    if (dfu_qvit_capabilities() & QVIT_CAP_FIFO) dfu_qvit_stop_polling();
}

}  // namespace

int DFU_Internal_Perform_Download(DFU_Handle* handle) {
    if (!handle || !handle->context) return DFU_ERR_ARGUMENT;
    DFU_Context* ctx = handle->context;
    DFU_LogCallback log = ctx->log_callback.load();
    if (!loaded(ctx->file)) return DFU_ERR_FILE;

    const uint32_t options = handle->options;
    if (DFU_Internal_ReadFlashCode(handle) && (options & kSkipMatching) != kSkipMatching) {
        // The filters of the device as found: after an earlier operation
        // dropped the found list, the device is looked for again first.
        dfu_find_device_again(ctx);
        // The filters the file's ids are adopted into last for this match
        // only: the context keeps the device's own, so the next operation
        // matches its file against the device again, and the check after
        // the preparation compares the file with the device as found.
        IdFilters filters{ctx->runtime_vendor, ctx->runtime_product, ctx->bcdDevice};
        if (!dfu_match_file_ids(filters, ctx->file, dfu_white_list(), log)) return DFU_ERR_FILE;
    }

    if (!DFU_Internal_Prepare(handle, false)) return DFU_ERR_PREPARE;
    DfuInterface* dif = dfu_first_interface(ctx);
    check_file_ids(ctx, dif, log);

    int r;
    const char* dfuse_options = ctx->dfuse_options ? ctx->dfuse_options->c_str() : nullptr;
    if (ctx->dfuse_mode || dfuse_options || ctx->file.bcdDFU == DFUSE_VERSION) {
        r = dfuse_do_dnload(ctx, dif, ctx->transfer_size, &ctx->file, dfuse_options);
    } else {
        r = dfuload_do_dnload(ctx, dif, ctx->transfer_size, &ctx->file);
    }
    if (r < 0) {
        stop_polling_if_running();
        return DFU_ERR_USB;
    }

    if (handle->reset_after_operation) {
        stop_polling_if_running();
        if (dfu_detach(dif->dev_handle.get(), dif->interface) < 0) DFU_LOG(log, " [util] can't detach\r\n");
        DFU_LOG(log, " [util] Resetting USB to switch back to runtime mode\r\n");
        if (dfu_qvit_capabilities() == 0) {
            const int reset = libusb_reset_device(dif->dev_handle.get());
            if (dfu_reset_failed(reset)) {
                DFU_LOG(log, " [util] error resetting after download: %s", libusb_error_name(reset));
                stop_polling_if_running();
                return DFU_ERR_USB;
            }
        }
        dif->dev_handle.reset();
        disconnect_devices(ctx);
    }
    return DFU_OK;
}
