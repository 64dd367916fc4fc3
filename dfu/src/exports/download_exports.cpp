// DFU_Download (a firmware file, or the magic erase path) and
// DFU_Download_Buf (an image in memory).
#include <sys/stat.h>

#include "core/log.h"
#include "exports/export_support.h"
#include "prepare/download_operations.h"
#include "prepare/magic_erase_path.h"
#include "system/utf.h"

namespace {

// An empty path is refused before stat is called; any path that stat resolves counts as existing,
// a directory included.
bool file_exists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// Any early return before the erase or download starts skips dfu_end_device_operation: a bad erase
// size, a missing file or a loader error.
int download_file(DFU_Handle* handle, const wchar_t* firmware_path) {
    DFU_Context* ctx = handle->context;
    // Copied first, so the erase or load logs through the callbacks the caller set most recently.
    dfu_copy_callbacks(handle);

    // The path is tested as a magic erase request before it is touched as a file.
    const MagicErase erase = dfu_parse_magic_erase_path(firmware_path);
    if (erase.kind == MagicErase::Kind::BadSize) {
        DFU_LOG_AS(ctx->log_callback.load(), "DFU_Download",
                   " [util] Erase size is not a number of 1..%d Mbit\r\n", kMagicEraseMaxMegabits);
        return DFU_ERR_FILE;
    }
    int r;
    if (erase.kind == MagicErase::Kind::Erase) {
        r = DFU_Internal_Erase(handle, erase.megabits);
    } else {
        // Converted to UTF-8 because both stat and the file loader take narrow paths.
        const std::string path = zelm::sys::wide_to_utf8(firmware_path);
        if (!file_exists(path)) return DFU_ERR_FILE;
        ctx->file.name = dfu_file_name_from_path(path);
        r = dfu_load_file(&ctx->file, DFU_SUFFIX_OPTIONAL);
        if (r != DFU_OK) return r;
        r = DFU_Internal_Perform_Download(handle);
    }
    // Runs after both the erase and the download, whatever r is.
    dfu_end_device_operation(ctx);
    return r;
}

}  // namespace

extern "C" {

ZELM_DFU_API int DFU_Download(DFU_Handle* handle, const wchar_t* firmware_path) {
    // Null arguments are refused here, before any export scope is entered.
    if (!handle || !firmware_path || !handle->context) return DFU_ERR_ARGUMENT;
    return dfu_handle_export(handle, [&] { return download_file(handle, firmware_path); });
}

ZELM_DFU_API int DFU_Download_Buf(DFU_Handle* handle, const void* image, uint32_t size) {
    if (!handle || !image || !handle->context) return DFU_ERR_ARGUMENT;
    return dfu_handle_export(handle, [&] {
        const int r = DFU_Internal_Download_Buffer(handle, image, size, false);
        // The device operation is ended whatever the download returned; size is passed on
        // unchecked.
        dfu_end_device_operation(handle->context);
        return r;
    });
}

}  // extern "C"
