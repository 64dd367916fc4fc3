// The parameter-sector parser and editors with arbitrary uploaded images.
// The first byte chooses the string kinds to write (bits 0-3: kinds 1 to 4,
// bit 4: kind 5, which is refused) and a long non-ASCII text (bit 5); the
// second chooses the calibration size in 4 KB units; the rest is the image.
// The image is copied into a buffer of exactly its size, so ASan sees any
// read or write past it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/context.h"
#include "param/param_sector.h"

namespace {

// A context without a device: an area to initialise is refused.
DFU_Handle& handle() {
    static DFU_Context ctx;
    static DFU_Handle h = [] {
        DfuContextReset(ctx);
        DFU_Handle x{};
        x.context = &ctx;
        return x;
    }();
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t kinds_mask = data[0];
    const uint32_t calibration_units = data[1];
    data += 2;
    size -= 2;

    auto image = std::make_unique<uint8_t[]>(size ? size : 1);
    if (size) std::memcpy(image.get(), data, size);
    const uint32_t n = static_cast<uint32_t>(size);

    uint32_t out = 0;
    ISP_Get_Block_Length(image.get(), n, &out);
    ISP_Get_Block_Type(image.get(), n, &out);
    for (uint32_t index : {0u, 1u, 7u, 255u, 0x7FFFFFFFu}) ISP_Get_Block_Entry(image.get(), n, index, &out);
    ParameterLayout layout;
    if (isp_locate_string_area(image.get(), n, &layout) == 0 &&
        (uint64_t{layout.string_area} + isp::kAreaSize > n))
        std::abort();

    std::vector<uint32_t> kinds;
    std::vector<const char*> texts;
    const char* text =
        (kinds_mask & 0x20) ? "\xC3\xA9\xF0\x9F\x98\x80 long text of more than thirty units, cut" : "Text";
    for (uint32_t kind = 1; kind <= 5; ++kind) {
        if (kinds_mask & (1u << (kind - 1))) {
            kinds.push_back(kind);
            texts.push_back(text);
        }
    }
    std::vector<uint8_t> download;
    if (isp_build_string_download(&handle(), image.get(), n, static_cast<int32_t>(kinds.size()), kinds.data(),
                                  texts.data(), 0x2FE3, 0x0B23, download) == 0 &&
        download.size() != isp::kStringDownloadSize)
        std::abort();

    const std::vector<uint8_t> calibration(calibration_units * isp::kAreaSize + 17, 0x5A);
    download.clear();
    isp_build_calibration_download(image.get(), n, calibration.data(),
                                   static_cast<uint32_t>(calibration.size()), 0x2FE3, 0x0B23, download);
    return 0;
}
