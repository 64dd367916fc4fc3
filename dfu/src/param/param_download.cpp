// The download images of the parameter sector updates, built from an
// uploaded parameter image.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/dfu_malloc.h"
#include "param/param_sector.h"

namespace {

using HeaderPtr = zelm::sys::FreePtr<uint8_t>;

// The ISP header for data at data_offset, followed by data_length bytes of data.
int build_download(const ParameterLayout& layout, uint16_t vendor, uint16_t product, uint32_t data_offset,
                   const uint8_t* data, uint32_t data_length, std::vector<uint8_t>& download) {
    // raw is handed to HeaderPtr before r is checked, so a header allocated before a failure is
    // still released.
    uint8_t* raw = nullptr;
    const int r =
        ISP_Create_Block(&raw, vendor, product, layout.type, static_cast<uint8_t>(layout.block_count - 1),
                         static_cast<int32_t>(data_offset));
    HeaderPtr header(raw);
    if (r != DFU_OK) return r;
    // The download holds the header followed by the data, and its size is summed in 64 bits.
    if (!dfu_alloc_bytes(download, uint64_t{isp::kHeaderSize} + data_length)) return DFU_ERR_ARGUMENT;
    std::memcpy(download.data(), header.get(), isp::kHeaderSize);
    if (data_length) std::memcpy(download.data() + isp::kHeaderSize, data, data_length);
    return DFU_OK;
}

}  // namespace

int isp_locate_string_area(const uint8_t* image, uint32_t size, ParameterLayout* out) {
    if (!image || !out) return DFU_ERR_ARGUMENT;
    uint32_t count = 0;
    if (int r = ISP_Get_Block_Length(image, size, &count); r != DFU_OK) return r;
    uint32_t section = 0;
    // The byte at kEntryIndexOffset selects which table entry gives the section offset.
    if (int r = ISP_Get_Block_Entry(image, size, image[isp::kEntryIndexOffset], &section); r != DFU_OK)
        return r;
    uint32_t type = 0;
    if (int r = ISP_Get_Block_Type(image, size, &type); r != DFU_OK) return r;
    uint32_t word = 0;
    if (!ReadBE32(image, size, isp::kSectionStringArea, section, &word)) return DFU_ERR_PARAMETER_BLOCK;
    // The masked word is the string area's offset, and the whole area must lie inside the image.
    const uint32_t area = word & isp::kAreaOffsetMask;
    if (uint64_t{area} + isp::kAreaSize > size) return DFU_ERR_PARAMETER_BLOCK;
    out->string_area = area;
    out->type = type;
    out->block_count = static_cast<uint8_t>(count);
    return DFU_OK;
}

int isp_build_string_download(DFU_Handle* handle, uint8_t* image, uint32_t size, int32_t count,
                              const uint32_t* kinds, const char* const* texts, uint16_t vendor,
                              uint16_t product, std::vector<uint8_t>& download) {
    // A count of 0 accepts null arrays and still builds a download of the unchanged area.
    if (!handle || !image || count < 0 || (count > 0 && (!kinds || !texts))) return DFU_ERR_ARGUMENT;
    ParameterLayout layout;
    if (int r = isp_locate_string_area(image, size, &layout); r != DFU_OK) return r;
    for (int32_t i = 0; i < count; ++i) {
        if (kinds[i] == 0) continue;
        // A kind 0 is skipped. Kinds above INT32_MAX are clamped instead of wrapping to negative
        // numbers.
        const int32_t kind = kinds[i] > INT32_MAX ? INT32_MAX : static_cast<int32_t>(kinds[i]);
        // Strings are written into the caller's image in place, so a failure returns with earlier
        // strings already changed.
        if (int r = ISP_Modify_String(handle, image, size, layout.string_area, kind, texts[i]); r != DFU_OK)
            return r;
    }
    return build_download(layout, vendor, product, layout.string_area, image + layout.string_area,
                          isp::kAreaSize, download);
}

int isp_build_calibration_download(const uint8_t* image, uint32_t size, const void* data, uint32_t data_size,
                                   uint16_t vendor, uint16_t product, std::vector<uint8_t>& download) {
    if (!image || !data) return DFU_ERR_ARGUMENT;
    // data_size is rounded down to whole areas, so 2.5 areas send 2, and less than one area is
    // refused.
    const uint32_t units = data_size / isp::kAreaSize;
    if (units == 0) return DFU_ERR_PARAMETER_BLOCK;
    ParameterLayout layout;
    if (int r = isp_locate_string_area(image, size, &layout); r != DFU_OK) return r;
    // The calibration data sits right after the string area, and the bytes sent come from data,
    // not from the image.
    const uint64_t calibration = uint64_t{layout.string_area} + isp::kAreaSize;
    const uint64_t length = uint64_t{units} * isp::kAreaSize;
    // The image must have room for all the units after the string area, checked in 64 bits.
    if (calibration + length > size) return DFU_ERR_PARAMETER_BLOCK;
    return build_download(layout, vendor, product, static_cast<uint32_t>(calibration),
                          static_cast<const uint8_t*>(data), static_cast<uint32_t>(length), download);
}
