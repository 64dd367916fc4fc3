// DFU_Internal_Download_Buffer: an image held in memory as the context's
// file, then the download.
#include "prepare/download_operations.h"

int DFU_Internal_Download_Buffer(DFU_Handle* handle, const void* image, uint32_t size, bool rewrite) {
    if (!handle || !image || !handle->context) return DFU_ERR_ARGUMENT;
    DFU_Context* ctx = handle->context;
    const int r = dfu_load_buffer(&ctx->file, image, size, DFU_SUFFIX_OPTIONAL, ctx, rewrite);
    if (r != 0) return r;
    return DFU_Internal_Perform_Download(handle);
}
