// Firmware files as the tool reads them: the search for two device
// descriptors and the suffix patch, the builder's LoadBufferInfo, and the
// dialog's LoadBinInfo on a file (or on the package image) with no window.
//
// Input: a control byte (bit 0: the bytes are the package image, not a
// file; bits 1..5: the options ShowSub, ShowSub2, SetMatched, NoMixCode,
// BypassFile), then the image.
//
// Checks: descriptor positions lie from 0x1000 on with their ids inside the
// image and before its suffix, the first being the lowest; the suffix patch
// writes the ids where they belong and nothing else. LoadBufferInfo takes
// ids exactly from a "UFD" suffix of length 16 and leaves the record alone
// otherwise. LoadBinInfo: loaded exactly when its result is 0, a loaded
// file's ids are the record's, an unusable one leaves no identity; a
// patched copy (or package image) differs from the input only in the
// suffix's ids and CRC, and carries the ids of a descriptor of the image.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "debug_logger.h"
#include "dialog/kestrun_dlg.h"
#include "fileinfo/descriptor_signature.h"
#include "fuzz_folder.h"
#include "package/firmware_identity.h"
#include "system/system.h"

using namespace tarnwick;

namespace fs = std::filesystem;

namespace {

void check_search(const std::vector<uint8_t>& image) {
    const SignatureCount count = CountDescriptorSignatures(image);
    if ((count.count > 1) != count.first.has_value()) std::abort();
    std::vector<size_t> found;
    if (count.first) {
        found.push_back(*count.first);
        while (auto next = NextDescriptorSignature(image, found.back())) {
            if (*next <= found.back() || *next > found.back() + kSecondSignatureWindow) std::abort();
            found.push_back(*next);
        }
    }
    for (size_t p : found) {
        if (p < kSignatureSearchStart || p + 14 > image.size() || p >= image.size() - kDfuSuffixLength)
            std::abort();
        if (!std::equal(kDeviceDescriptorSignature.begin(), kDeviceDescriptorSignature.end(),
                        image.begin() + p))
            std::abort();
        if (!ReadDescriptorIds(image, p)) std::abort();
    }
    if (found.size() > count.count - 1) std::abort();

    std::vector<uint8_t> patched = image;
    const DescriptorIds ids{0x1234, 0x5678, 0x9ABC};
    if (WriteSuffixIds(patched, ids) != (image.size() >= kDfuSuffixLength)) std::abort();
    if (WriteSuffixCrc(patched, 0xDEADBEEF) != (image.size() >= kDfuSuffixLength)) std::abort();
    if (image.size() < kDfuSuffixLength) {
        if (patched != image) std::abort();
        return;
    }
    const size_t n = image.size();
    const uint8_t want[] = {0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12};
    for (size_t i = 0; i < n; ++i) {
        uint8_t expected = image[i];
        if (i >= n - 16 && i < n - 10) expected = want[i - (n - 16)];
        if (i >= n - 4) expected = static_cast<uint8_t>(0xDEADBEEF >> (8 * (i - (n - 4))));
        if (patched[i] != expected) std::abort();
    }
}

void check_builder(const std::vector<uint8_t>& image, size_t length) {
    zelm::builder::FirmwareIdentity id{1, 2, 3, 4};
    const int r = zelm::builder::LoadBufferInfo(id, image, length);
    const bool suffix = length >= 16 && length <= image.size() && image[length - 8] == 'U' &&
                        image[length - 7] == 'F' && image[length - 6] == 'D' && image[length - 5] == 16;
    if (r != (suffix ? 1 : 0)) std::abort();
    if (!suffix) {
        if (id.vid != 1 || id.pid != 2 || id.bcd != 3 || id.sub != 4) std::abort();
        return;
    }
    auto le16 = [&](size_t at) { return static_cast<uint16_t>(image[at] | image[at + 1] << 8); };
    if (id.bcd != le16(length - 16) || id.pid != le16(length - 14) || id.vid != le16(length - 12))
        std::abort();
}

// `patched` differs from `image` only in the suffix's ids and CRC, and its
// ids are a descriptor's.
void check_patched(const std::vector<uint8_t>& image, const std::vector<uint8_t>& patched) {
    const size_t n = image.size();
    if (patched.size() != n || n < kDfuSuffixLength) std::abort();
    for (size_t i = 0; i < n; ++i) {
        const bool ids = i >= n - 16 && i < n - 10;
        if (!ids && i < n - 4 && patched[i] != image[i]) std::abort();
    }
    const DescriptorIds suffix{static_cast<uint16_t>(patched[n - 12] | patched[n - 11] << 8),
                               static_cast<uint16_t>(patched[n - 14] | patched[n - 13] << 8),
                               static_cast<uint16_t>(patched[n - 16] | patched[n - 15] << 8)};
    for (size_t p = kSignatureSearchStart; p + 14 <= n; ++p) {
        const auto d = ReadDescriptorIds(image, p);
        if (std::equal(kDeviceDescriptorSignature.begin(), kDeviceDescriptorSignature.end(),
                       image.begin() + p) &&
            d->vid == suffix.vid && d->pid == suffix.pid && d->bcd == suffix.bcd)
            return;
    }
    std::abort();
}

struct World {
    fs::path folder;
    fs::path file;
};

World& world() {
    static World w{fuzzfolder::Folder("firmware"), fuzzfolder::Folder("firmware") / "image.sfw"};
    return w;
}

void check_load(const std::vector<uint8_t>& image, uint8_t control) {
    World& w = world();
    // A dialog of its own for each input.
    DialogShared shared;
    DialogEnvironment env;
    env.program_folder = w.folder;
    CKestrunDlg dlg(shared, std::move(env));
    const bool package = control & 1;
    dlg.m_Settings.Set(option::ShowSub, control & 2);
    dlg.m_Settings.Set(option::ShowSub2, control & 4);
    dlg.m_Settings.Set(option::SetMatched, control & 8);
    dlg.m_Settings.Set(option::NoMixCode, control & 16);
    dlg.m_Settings.Set(option::BypassFile, control & 32);
    dlg.m_Settings.FirmwarePath = w.file;
    dlg.m_File = {7, 7, 7, 7, 7};
    if (package) {
        dlg.m_Package.SetImage(image, image.size());
    } else {
        std::ofstream(w.file, std::ios::binary | std::ios::trunc)
            .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }
    dlg.LoadBinInfo(package ? std::string("package") : w.file.string());

    const int result = dlg.m_FileLoadResult.load();
    if (dlg.m_FileLoaded != (result == 0) && !(control & 32)) std::abort();
    const auto& f = dlg.m_File;
    if (control & 32 || result != 0) {
        if (f.vid || f.pid || f.bcd || f.sub || f.crc) std::abort();
    } else if (f.vid != dlg.m_FileInfo.vendor_id || f.pid != dlg.m_FileInfo.product_id ||
               f.bcd != dlg.m_FileInfo.device_release || f.crc != dlg.m_FileInfo.crc) {
        std::abort();
    }
    if (package && dlg.m_DualDescriptor && dlg.m_Package.Image().length == image.size()) {
        const FirmwareImage now = dlg.m_Package.Image();
        if (*now.buffer != image) check_patched(image, *now.buffer);
    }
    if (!package && dlg.m_Settings.FirmwarePath != w.file) {
        if (!dlg.m_DualDescriptor) std::abort();
        std::ifstream in(dlg.m_Settings.FirmwarePath, std::ios::binary);
        const std::vector<uint8_t> copy((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        check_patched(image, copy);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::vector<uint8_t> image(data + 1, data + size);
    check_search(image);
    check_builder(image, image.size());
    if (!image.empty()) check_builder(image, image.size() - data[0] % std::min<size_t>(image.size(), 32));
    check_load(image, data[0]);
    return 0;
}
