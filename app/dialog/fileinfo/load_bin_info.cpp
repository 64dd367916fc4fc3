// LoadBinInfo: the identity of the firmware file (or of the package image),
// with images that carry two device descriptors, the .smt companion check
// and the CFU payload fallback.
#include <cstring>
#include <string>

#include "debug_logger.h"
#include "fileinfo/fileinfo_steps.h"
#include "results/result_codes.h"
#include "scan/scan_steps.h"

namespace tarnwick {

namespace {

namespace id = zelm::ui::id;

// What one load works on: the file's bytes, or the package image.
struct LoadSource {
    std::string name;
    // True when the bytes are the package image rather than the file. It picks the branches in
    // LoadDualDescriptor, LogLoaded and KeepIdentity, and it skips the .smt check and the CFU
    // fallback.
    bool package = false;
    std::vector<uint8_t> bytes;  // length bytes (and slack for a file)
    // The count of valid bytes. image() spans only these, so any slack after them is never read as
    // firmware.
    size_t length = 0;
    std::span<const uint8_t> image() const { return {bytes.data(), length}; }
};

bool IsEmptyFile(const std::filesystem::path& path) {
    std::error_code ec;
    // True only for a regular file that is zero bytes long. A missing file or any error gives
    // false, so the CFU fallback is still tried for it.
    return std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == 0 && !ec;
}

}  // namespace

void ShowNoFileIdentity(CKestrunDlg& dlg) {
    dlg.OnUiThread([&dlg] {
        for (int control : {id::kFileSub, id::kFileVid, id::kFilePid, id::kFileBcd, id::kFileCrc})
            dlg.View()->set_text(control, "______");
    });
}

void ShowFileIdentity(CKestrunDlg& dlg) {
    // m_File is copied before the post, so the UI shows the identity as it was at this call even
    // if a later load changes m_File first.
    const CKestrunDlg::Identity file = dlg.m_File;
    dlg.OnUiThread([&dlg, file] {
        dlg.View()->set_text(id::kFileVid, Hex4(file.vid));
        dlg.View()->set_text(id::kFilePid, Hex4(file.pid));
        dlg.View()->set_text(id::kFileBcd, Hex4(file.bcd));
        dlg.View()->set_text(id::kFileSub, Hex4(file.sub));
        dlg.View()->set_text(id::kFileCrc, Hex4(file.crc));
    });
}

namespace {

// The dual-descriptor step: the ids of the descriptor that the GPIO selects
// go into the suffix, the suffix CRC is made anew, and the identity is read
// from the patched image.
int LoadDualDescriptor(CKestrunDlg& dlg, LoadSource& src, size_t first, int result) {
    // This is set before any early return, so the image counts as dual-descriptor even when
    // patching fails.
    dlg.m_DualDescriptor = true;
    const uint8_t gpio = DescriptorGpioStatus(dlg);
    // Bit 2 of the GPIO status selects the first descriptor: 0x04 keeps `first`, and 0x00 looks
    // for the next signature after it.
    const bool first_selected = (gpio & 0x04) != 0;
    std::optional<size_t> chosen = first;
    if (!first_selected) {
        // When no later signature is found, the first descriptor is used anyway.
        if (std::optional<size_t> next = NextDescriptorSignature(src.image(), first)) chosen = next;
    }
    const std::optional<DescriptorIds> ids = ReadDescriptorIds(src.image(), *chosen);
    std::span<uint8_t> image(src.bytes.data(), src.length);
    // If the ids cannot be read or written, the caller's result returns unchanged and m_FileInfo
    // keeps the unpatched read.
    if (!ids || !WriteSuffixIds(image, *ids)) return result;
    // The CRC covers every byte except the final four.
    const std::optional<uint32_t> crc = SuffixCrc(src.bytes.data(), src.length - 4);
    if (!crc) return result;
    WriteSuffixCrc(image, *crc);

    // The info is cleared so that no field from the unpatched read survives the second read.
    std::memset(&dlg.m_FileInfo, 0, sizeof dlg.m_FileInfo);
    if (src.package) {
        result = LoadBufferInfo2(src.bytes.data(), src.length, &dlg.m_FileInfo);
        if (!dlg.m_HoldOperationBuffers) {
            // The stored package image becomes the patched copy unless an operation holds its
            // buffers.
            dlg.m_Package.SetImage(std::vector<uint8_t>(src.bytes.begin(), src.bytes.begin() + src.length),
                                   src.length);
        }
    } else if (dlg.m_HoldOperationBuffers) {
        // The operation keeps its file; only the identity is read.
        result = LoadBufferInfo2(src.bytes.data(), src.length, &dlg.m_FileInfo);
    } else {
        // The patched copy is an unnamed file: the firmware path reaches it
        // through its descriptor, which the dialog holds while the path may
        // be used, so no other account can put a file in its place.
        zelm::sys::UniqueFd copy = WritePrivateTempFile(src.bytes, src.length);
        if (!copy) {
            dlg.Log("Cannot write the patched copy of %s\r\n", src.name.c_str());
            // LoadBinInfo still tries the CFU fallback for this code, and reports it if that fails
            // too.
            return DFU_ERR_FILE_OPEN;
        }
        // reset closes any earlier patched copy.
        dlg.m_DualDescCopy.reset(std::move(copy));
        // The firmware path now names the patched copy, so a download by path sends the patched
        // bytes.
        dlg.m_Settings.FirmwarePath = dlg.m_DualDescCopy.path();
        DFU_Handle handle = BufferOnlyHandle();
        result = DFU_Load_Firmware_Info2(&handle, dlg.m_DualDescCopy.path().c_str(), &dlg.m_FileInfo);
    }
    // The code version is read from the image only for a file whose first descriptor is selected
    // and whose load succeeded.
    if (!src.package && first_selected && result == 0) {
        DFU_Handle handle = BufferOnlyHandle();
        uint8_t mode = 4;
        int status = -1;
        // UINT32_MAX stays if the extension does not write a version, and then the loaded version
        // is kept.
        uint32_t version = UINT32_MAX;
        DFU_Extension(&handle, "get_fw_code_version", &mode, &status, src.bytes.data(),
                      static_cast<unsigned>(src.length), &version);
        if (status == 0 && version != UINT32_MAX) {
            // The two low bytes are swapped and the upper ones dropped: 0x00001234 becomes 0x3412.
            dlg.m_FileInfo.version = static_cast<uint32_t>(((version & 0xFF) << 8) | ((version >> 8) & 0xFF));
        }
    }
    if (dlg.m_Settings.Has(option::NoMixCode)) dlg.m_MixedCode = true;
    return result;
}

void CheckSmtCompanion(CKestrunDlg& dlg, const std::string& name) {
    // Without a companion file the result is shown as idle and no validation runs.
    const std::optional<std::filesystem::path> companion = SmtCompanion(name);
    if (!companion) {
        dlg.ShowResult(tarnwick::kResultIdle);
        return;
    }
    DFU_Handle handle = BufferOnlyHandle();
    uint8_t mode = 4;
    int status = 0;
    const std::string smt = companion->string();
    const int call = DFU_Extension(&handle, "sfw_smt_validation", &mode, &status, name.c_str(), smt.c_str());
    // The check passes only when both the call and its status return 0.
    if (status == 0 && call == 0) return;
    static constexpr const char* kMismatch =
        "The .smt does not match the .sfw file, please contact the vendor.";
    dlg.Log("\r\n");
    dlg.Log(" ERROR! ERROR! ERROR!\r\n");
    for (int i = 0; i < 3; ++i) dlg.Log(" %s\r\n", kMismatch);
    dlg.Log(" ERROR! ERROR! ERROR!\r\n\r\n");
    // The progress bar is painted full in colour 0x0000FF to mark the mismatch.
    dlg.PaintProgressBar(0x0000FF, 100);
    if (dlg.CommandLineMode()) return;  // no one to close a box there
    zelm::ui::MessageBoxRequest box;
    box.text = kMismatch;
    box.caption = "Error";
    box.icon = zelm::ui::MessageIcon::kError;
    // The box is captured by value, so it outlives this function.
    dlg.OnUiThread([&dlg, box] { dlg.View()->message_box(box); });
}

void LogLoaded(CKestrunDlg& dlg, const LoadSource& src) {
    const DFU_FirmwareInfo2& i = dlg.m_FileInfo;
    // ShowSub adds a SUB field, which prints m_FileInfo.version unshifted.
    const bool sub = dlg.m_Settings.Has(option::ShowSub);
    // Package lines carry no file name.
    if (src.package) {
        if (sub)
            dlg.Log("Load  \tVID=0x%04X, PID=0x%04X, BCD=0x%04X, SUB=0x%04X, CRC=0x%08X\r\n", i.vendor_id,
                    i.product_id, i.device_release, i.version, i.crc);
        else
            dlg.Log("Load  \tVID=0x%04X, PID=0x%04X, BCD=0x%04X, CRC=0x%08X\r\n", i.vendor_id, i.product_id,
                    i.device_release, i.crc);
    } else if (sub) {
        dlg.Log("Load %s\r\n\tVID=0x%04X, PID=0x%04X, BCD=0x%04X, SUB=0x%04X, CRC=0x%08X\r\n",
                src.name.c_str(), i.vendor_id, i.product_id, i.device_release, i.version, i.crc);
    } else {
        dlg.Log("Load %s\r\n\tVID=0x%04X, PID=0x%04X, BCD=0x%04X, CRC=0x%08X\r\n", src.name.c_str(),
                i.vendor_id, i.product_id, i.device_release, i.crc);
    }
}

void KeepIdentity(CKestrunDlg& dlg, const LoadSource& src) {
    const DFU_FirmwareInfo2& i = dlg.m_FileInfo;
    uint32_t sub = i.version;
    // The third byte of the image picks the family. Images of two bytes or fewer count as family
    // 0.
    const uint8_t family = src.length > 2 ? src.bytes[2] : 0;
    // Unless ShowSub2 is set, the sub drops its low byte for every family except 'A' and '>':
    // version 0x1234 gives sub 0x12.
    if (!dlg.m_Settings.Has(option::ShowSub2) && family != 'A' && family != '>') sub >>= 8;
    dlg.m_File = {i.vendor_id, i.product_id, i.device_release, sub, i.crc};
    ShowFileIdentity(dlg);
    // A package load, or an operation holding its buffers, leaves the file in memory untouched.
    if (src.package || dlg.m_HoldOperationBuffers) return;
    if (dlg.m_Settings.Has(option::SetMatched)) {
        FirmwareImage copy;
        // With SetMatched, DownloadOnce sends this shared copy instead of reading the path again.
        copy.buffer = std::make_shared<const std::vector<uint8_t>>(src.bytes);
        copy.length = src.length;
        dlg.SetFileInMemory(std::move(copy));
    } else {
        // Clearing the file makes a later download use the path or the package.
        dlg.SetFileInMemory({});
    }
}

void ReportUnusable(CKestrunDlg& dlg, int result) {
    dlg.Log("0x%X : %s\r\n", static_cast<unsigned>(result), GetResultText(result));
    // Only these two codes get a hint. Any other code logs just its code line.
    const char* hint = result == DFU_ERR_FILE_OPEN       ? "\t** Please load firmware binary **\r\n"
                       : result == DFU_ERR_FILE_UNUSABLE ? "\t** Incorrect firmware binary **\r\n"
                                                         : nullptr;
    if (hint) {
        // The three red lines match the three hint lines.
        dlg.m_RedLines = 3;
        for (int i = 0; i < 3; ++i) dlg.Log("%s", hint);
    }
    // The identity and the image go together: a download after a failed
    // load must not find the bytes of an earlier file.
    dlg.m_File = {};
    dlg.SetFileInMemory({});
    ShowNoFileIdentity(dlg);
}

}  // namespace

void CKestrunDlg::LoadBinInfo(const std::string& file) {
    DBG_LOG("LoadBinInfo");
    // The fields start at zero, so a failed or bypassed load leaves no earlier file's info.
    std::memset(&m_FileInfo, 0, sizeof m_FileInfo);
    // These describe the file being loaded now, never an earlier one.
    m_DualDescriptor = false;
    m_MixedCode = false;
    if (m_Settings.Has(option::BypassFile)) {
        m_File = {};
        ShowNoFileIdentity(*this);
        UpdateControlColours();
        // A bypass returns before m_FileLoaded and the result fields are written, so they keep
        // their earlier values.
        return;
    }

    LoadSource src;
    src.name = file;
    // The file is read even when a package will be used, but its bytes are then ignored.
    std::optional<FileBytes> bytes = ReadWholeFile(file);
    // An image set for this load takes precedence over the package's own image.
    const FirmwareImage package = m_PackageImageForLoad ? *m_PackageImageForLoad : m_Package.Image();
    int result = 0;
    // A failed read leaves length 0, so the descriptor step is skipped while the library still
    // reads the identity by path.
    if (package.empty()) {
        if (bytes) {
            src.bytes = std::move(bytes->buffer);
            src.length = bytes->length;
        }
        DFU_Handle handle = BufferOnlyHandle();
        result = DFU_Load_Firmware_Info2(&handle, file.c_str(), &m_FileInfo);
    } else {
        src.package = true;
        // The package is copied, so patching does not touch the stored image until SetImage
        // replaces it.
        src.bytes.assign(package.buffer->begin(),
                         package.buffer->begin() + static_cast<std::ptrdiff_t>(package.length));
        src.length = package.length;
        result = LoadBufferInfo2(src.bytes.data(), src.length, &m_FileInfo);
    }

    // The descriptor search runs only after a successful load with bytes. Packages are always
    // searched, while files may be excluded by SkipsDescriptorSearch.
    if (result == 0 && src.length > 0 && (src.package || !SkipsDescriptorSearch(src.image()))) {
        const SignatureCount signatures = CountDescriptorSignatures(src.image());
        // Three or more signatures with a known first position mark a dual-descriptor image.
        if (signatures.count > 2 && signatures.first)
            result = LoadDualDescriptor(*this, src, *signatures.first, result);
    }

    if (result != 0 && !src.package && !IsEmptyFile(file)) {
        std::filesystem::path path(file);
        if (CFU_Load_Firmware_Info(&m_CfuHandle, path.wstring().c_str(), 0) == 0) {
            // A CFU success clears the info, so the identity logged and shown afterwards is all
            // zeros.
            std::memset(&m_FileInfo, 0, sizeof m_FileInfo);
            result = 0;
        }
    }

    if (result == 0) {
        LogLoaded(*this, src);
        KeepIdentity(*this, src);
        // Only a file is checked against its .smt companion.
        if (!src.package) CheckSmtCompanion(*this, file);
    } else {
        ReportUnusable(*this, result);
    }

    m_FileLoaded = result == 0;
    m_FileLoadResult = result;
    m_LastResult = result;
    UpdateControlColours();
    // This runs after m_File is set, so the check compares the identity just loaded.
    if (IsDeviceUpToDate()) Log("\r\n ** Device is Up-to-date **\r\n\r\n");
}

}  // namespace tarnwick
