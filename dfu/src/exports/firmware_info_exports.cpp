// DFU_Load_Firmware_Info and DFU_Load_Firmware_Info2: a firmware file's
// identity from its DFU suffix and its image.
#include "core/log.h"
#include "exports/export_support.h"
#include "file/dfu_file.h"
#include "file/firmware_identity.h"

namespace {

constexpr uint16_t kNoId = 0xFFFF;

// Loads the file (suffix required) into its own record, so that a download
// image held by the context stays as it is. 0 with file filled, the
// loader's error, or DFU_ERR_FILE when the suffix names no device at all.
int load_identified(DFU_Handle* handle, const char* path, DfuFile& file) {
    if (handle) {
        dfu_set_global_log_sink(handle->log_callback);
        if (handle->context) dfu_copy_callbacks(handle);
    }
    file.name = dfu_file_name_from_path(path);
    const int r = dfu_load_file(&file, DFU_SUFFIX_NEEDED);
    if (r != DFU_OK) return r;
    if (file.idVendor == kNoId && file.idProduct == kNoId && file.bcdDevice == kNoId) return DFU_ERR_FILE;
    return DFU_OK;
}

template <class Info, class Fill>
int load_firmware_info(DFU_Handle* handle, const char* path, Info* info, Fill fill) {
    if (!path || !info) return DFU_ERR_ARGUMENT;
    auto body = [&] {
        DfuFile file;
        const int r = load_identified(handle, path, file);
        if (r == DFU_OK) fill(file, info);
        return r;
    };
    return handle ? dfu_handle_export(handle, body) : dfu_guarded_export(body);
}

}  // namespace

extern "C" {

ZELM_DFU_API int DFU_Load_Firmware_Info(DFU_Handle* handle, const char* path, DFU_FirmwareInfo* info) {
    return load_firmware_info(handle, path, info, dfu_fill_firmware_info);
}

ZELM_DFU_API int DFU_Load_Firmware_Info2(DFU_Handle* handle, const char* path, DFU_FirmwareInfo2* info) {
    return load_firmware_info(handle, path, info, dfu_fill_firmware_info2);
}

}  // extern "C"
