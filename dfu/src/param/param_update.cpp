// DFU_Internal_Update_Strings and DFU_Internal_Update_Calibration_Data: the
// parameter image is uploaded, edited in memory and the changed area is
// downloaded behind its ISP header.
#include <utility>

#include "core/dfu_malloc.h"
#include "param/param_sector.h"
#include "prepare/download_operations.h"

namespace {

using UploadedImage = zelm::sys::FreePtr<uint8_t[]>;

// The device's parameter image (DFU mode; the device stays open).
int upload_parameter_image(DFU_Handle* handle, UploadedImage& image, uint32_t& size) {
    uint8_t* buffer = nullptr;
    size = 0;
    const int r = DFU_Internal_Upload_Buffer(handle, &buffer, &size, 0);
    image.reset(buffer);
    if (r != DFU_OK) return r;
    return image ? DFU_OK : DFU_ERR_ARGUMENT;
}

// The download image becomes the context's file as it is: it carries no DFU
// suffix, and its last bytes (the edited area) are never taken for one.
int download_parameter_image(DFU_Handle* handle, std::vector<uint8_t>&& download) {
    DFU_Context* ctx = handle->context;
    dfu_file_reset(&ctx->file);
    ctx->file.total_size = static_cast<int32_t>(download.size());
    ctx->file.image = std::move(download);
    const int r = DFU_Internal_Perform_Download(handle);
    dfu_file_reset(&ctx->file);
    return r;
}

// The ids of the DFU-mode device the image came from (for the '>' header).
bool found_ids(DFU_Context* ctx, uint16_t& vendor, uint16_t& product) {
    const DfuInterface* dif = dfu_first_interface(ctx);
    if (!dif) return false;
    vendor = dif->vendor;
    product = dif->product;
    return true;
}

// The steps both updates share: upload the parameter image, let build turn
// it into the download (build(image, size, vendor, product, download)
// returns DFU_OK or the update's result), free the upload, then download.
template <class Build>
int rewrite_parameter_image(DFU_Handle* handle, Build build) {
    UploadedImage image;
    uint32_t size = 0;
    if (int r = upload_parameter_image(handle, image, size); r != DFU_OK) return r;
    uint16_t vendor = 0, product = 0;
    if (!found_ids(handle->context, vendor, product)) return DFU_ERR_PREPARE;

    std::vector<uint8_t> download;
    if (int r = build(image.get(), size, vendor, product, download); r != DFU_OK) return r;
    image.reset();
    return download_parameter_image(handle, std::move(download));
}

}  // namespace

int DFU_Internal_Update_Strings(DFU_Handle* handle, int32_t count, const uint32_t* kinds,
                                const char* const* texts) {
    if (!handle || !handle->context) return DFU_ERR_ARGUMENT;
    if (count < 0 || (count > 0 && (!kinds || !texts))) return DFU_ERR_ARGUMENT;
    return rewrite_parameter_image(handle, [&](uint8_t* image, uint32_t size, uint16_t vendor,
                                               uint16_t product, std::vector<uint8_t>& download) {
        return isp_build_string_download(handle, image, size, count, kinds, texts, vendor, product, download);
    });
}

int DFU_Internal_Update_Calibration_Data(DFU_Handle* handle, const void* data, uint32_t size) {
    if (!handle || !handle->context || !data) return DFU_ERR_ARGUMENT;
    // Whole 4096-byte units only: a smaller size would send the header alone.
    if (size < isp::kAreaSize) return DFU_ERR_PARAMETER_BLOCK;
    return rewrite_parameter_image(handle, [&](uint8_t* image, uint32_t image_size, uint16_t vendor,
                                               uint16_t product, std::vector<uint8_t>& download) {
        return isp_build_calibration_download(image, image_size, data, size, vendor, product, download);
    });
}
