// DFU_Internal_Upload_Buffer: the device's flash through an unnamed
// temporary file into a new buffer.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dfu_malloc.h"
#include "core/log.h"
#include "dfuse/dfuse.h"
#include "file/dfu_file_io.h"
#include "prepare/download_operations.h"
#include "system/file_trust.h"
#include "transfer/dfuload.h"
#include "usb/dfu_requests.h"
#include "usb/probe.h"

namespace {

// The context file's name during an upload to memory: the unnamed file's
// label; no file of that name is made or used.
constexpr const char* kUploadFileName = ".y89Zi3";

// The size of the open file; -1 when it cannot be told.
int64_t file_size(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

int DFU_Internal_Upload_Buffer(DFU_Handle* handle, uint8_t** out_buffer, uint32_t* out_size, uint32_t reset) {
    if (!handle || !handle->context || !out_buffer || !out_size) return DFU_ERR_ARGUMENT;
    DFU_Context* ctx = handle->context;
    DFU_LogCallback log = ctx->log_callback.load();
    if (!DFU_Internal_Prepare(handle, false)) return DFU_ERR_PREPARE;
    DfuInterface* dif = dfu_first_interface(ctx);

    // An unnamed file: written by the upload and read back through the same
    // descriptor, so no other account can put its own bytes in its place.
    const zelm::sys::UniqueFd temp = zelm::sys::anonymous_file(kUploadFileName);
    if (!temp) {
        DFU_LOG(log, " [util] Cannot open file %s for writing", kUploadFileName);
        return DFU_ERR_OUTPUT_FILE;
    }
    ctx->file.name = kUploadFileName;

    int32_t count = -1;
    int r;
    ctx->upload_to_buffer = 1;
    if (ctx->dfuse_mode) {
        const char* options = ctx->dfuse_options ? ctx->dfuse_options->c_str() : nullptr;
        r = dfuse_do_upload(ctx, dif, ctx->transfer_size, temp.get(), options, &count);
    } else {
        r = dfuload_do_upload(ctx, dif, ctx->transfer_size, ctx->expected_size, &count, DFULOAD_UPLOAD_PLAIN,
                              temp.get());
    }
    ctx->upload_to_buffer = 0;
    dfu_set_last_error(handle, r);
    if (r < 0) return DFU_ERR_USB;

    if (reset) {
        if (dfu_detach(dif->dev_handle.get(), dif->interface) < 0) DFU_LOG(log, " [util] can't detach\r\n");
        DFU_LOG(log, " [util] Resetting USB to switch back to runtime mode\r\n");
        const int rr = libusb_reset_device(dif->dev_handle.get());
        if (dfu_reset_failed(rr)) {
            DFU_LOG(log, " [util] error resetting after download: %s\r\n", libusb_error_name(rr));
            dfu_set_last_error(handle, rr);
            return DFU_ERR_USB;
        }
    }

    // The file holds what arrived; the loop's count stands when it gave one.
    const int64_t on_disk = file_size(temp.get());
    if (on_disk < 0 || on_disk > INT32_MAX) return DFU_ERR_OUTPUT_FILE;
    if (count < 0 || count > on_disk) count = static_cast<int32_t>(on_disk);

    DfuBuffer buffer(static_cast<uint8_t*>(dfu_malloc(count > 0 ? static_cast<uint32_t>(count) : 1u)));
    if (!buffer) return DFU_ERR_OUTPUT_FILE;
    std::memset(buffer.get(), 0xFF, count);
    bool failed = ::lseek(temp.get(), 0, SEEK_SET) != 0;
    if (!failed) dfu_read_all(temp.get(), buffer.get(), static_cast<size_t>(count), &failed);
    if (failed) return DFU_ERR_OUTPUT_FILE;

    *out_buffer = buffer.release();
    *out_size = static_cast<uint32_t>(count);
    if (reset) {
        dif->dev_handle.reset();
        disconnect_devices(ctx);
    }
    return DFU_OK;
}
