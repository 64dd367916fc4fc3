// The parameter-sector updates (DFU_Internal_Update_Strings and
// DFU_Internal_Update_Calibration_Data): the preparation, the upload of the
// parameter image, the edit and the download behind its ISP header, with a
// DFU-mode camera whose answers come from the fuzz input
// (usb_script_link.cpp).
//
// Input: a byte picking the update (bit 0: calibration, else strings; bits
// 1-4: the string kinds 1 to 4 written; bits 5-6: 1 to 4 units of
// calibration data), then the device's answers.
//
// Checks: the result is one the updates document or an error the device
// gave; the download carries exactly what the builder makes of the image the
// device uploaded (read here from the upload answers), in order, and nothing
// is downloaded when the builder refuses that image; a success uploaded an
// image and downloaded all of its download.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "core/context.h"
#include "core/results.h"
#include "fuzz_folder.h"
#include "param/param_sector.h"
#include "system/system.h"
#include "usb/dfu_requests.h"
#include "usb_script.h"
#include "vendor/vendor_transport.h"

namespace {

constexpr uint16_t kVendor = 0x1234;
constexpr uint16_t kProduct = 0x5678;

struct World {
    DFU_Context ctx;
    DFU_Handle handle{};
};

World& world() {
    static World* w = [] {
        static World made;
        fuzzfolder::Folder("param_update");
        zelm::sys::set_clock(std::make_shared<zelm::sys::ManualClock>());
        made.handle.context = &made.ctx;
        return &made;
    }();
    return *w;
}

// The context's one DFU-mode camera, open, asking for 4096-byte transfers.
void attach(World& w) {
    DfuContextReset(w.ctx);
    DfuInterface& dif = w.ctx.interfaces.emplace_back();
    dif.dev_handle.reset(static_cast<libusb_device_handle*>(usbfuzz::fake_handle()));
    dif.flags = DFU_IFF_DFU;
    dif.vendor = kVendor;
    dif.product = kProduct;
    dif.func_dfu.wTransferSize = 4096;
    dif.func_dfu.bcdDFUVersion = 0x0110;
    dif.bMaxPacketSize0 = 64;
    w.handle = DFU_Handle{};
    w.handle.context = &w.ctx;
    w.handle.options = 3;  // no id matching against a file
    w.handle.reset_after_operation = 0;
}

bool is_error(int r) {
    const auto& errors = usbfuzz::script().errors;
    return std::find(errors.begin(), errors.end(), r) != errors.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    World& w = world();
    const uint8_t pick = data[0];
    usbfuzz::Script& s = usbfuzz::script();
    s = usbfuzz::Script{};
    s.data = data + 1;
    s.size = size - 1;
    dfu_qvit_set_capabilities(0);
    attach(w);

    static const char* const kTexts[] = {"Maker", "Camera \xC3\xA9", "SN-0042",
                                         "Fourth text longer than thirty units"};
    std::vector<uint32_t> kinds;
    std::vector<const char*> texts;
    for (uint32_t k = 1; k <= 4; ++k) {
        if (!(pick >> k & 1)) continue;
        kinds.push_back(k);
        texts.push_back(kTexts[k - 1]);
    }
    const uint32_t units = 1 + (pick >> 5 & 3);
    std::vector<uint8_t> calibration(units * isp::kAreaSize);
    for (size_t i = 0; i < calibration.size(); ++i) calibration[i] = static_cast<uint8_t>(i * 13 + i / 4096);

    const bool strings = !(pick & 1);
    const int r = strings ? DFU_Internal_Update_Strings(&w.handle, static_cast<int32_t>(kinds.size()),
                                                        kinds.data(), texts.data())
                          : DFU_Internal_Update_Calibration_Data(&w.handle, calibration.data(),
                                                                 static_cast<uint32_t>(calibration.size()));
    if (r != DFU_OK && r != DFU_ERR_ARGUMENT && r != DFU_ERR_PREPARE && r != DFU_ERR_USB &&
        r != DFU_ERR_OUTPUT_FILE && r != DFU_ERR_PARAMETER_BLOCK && r != DFU_ERR_FILE && !is_error(r))
        std::abort();

    // The image as uploaded, and what was downloaded after it.
    std::vector<uint8_t> image, sent;
    bool uploaded = false, downloading = false, final_block = false;
    for (const usbfuzz::Request& q : s.requests) {
        if (q.type == 0xA1 && q.request == DFU_UPLOAD) {
            if (downloading) std::abort();
            uploaded = true;
            if (q.result > 0) image.insert(image.end(), q.answer.begin(), q.answer.begin() + q.result);
        } else if (q.type == 0x21 && q.request == DFU_DNLOAD) {
            if (final_block) std::abort();
            downloading = true;
            if (q.out.empty()) final_block = true;
            if (q.result == static_cast<int>(q.out.size()))
                sent.insert(sent.end(), q.out.begin(), q.out.end());
        }
    }
    if (!downloading) {
        if (r == DFU_OK) std::abort();
        return 0;
    }
    // A download only after an upload the builder takes, and only its bytes.
    std::vector<uint8_t> want;
    std::vector<uint8_t> copy = image;
    DFU_Handle bare{};
    bare.context = &w.ctx;
    const int built = strings
                          ? isp_build_string_download(&bare, copy.data(), static_cast<uint32_t>(copy.size()),
                                                      static_cast<int32_t>(kinds.size()), kinds.data(),
                                                      texts.data(), kVendor, kProduct, want)
                          : isp_build_calibration_download(
                                image.data(), static_cast<uint32_t>(image.size()), calibration.data(),
                                static_cast<uint32_t>(calibration.size()), kVendor, kProduct, want);
    if (!uploaded || built != DFU_OK || sent.size() > want.size() ||
        !std::equal(sent.begin(), sent.end(), want.begin()))
        std::abort();
    if (r == DFU_OK && (!final_block || sent != want)) std::abort();
    return 0;
}
