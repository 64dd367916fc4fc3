// Reading and writing firmware files, and the library's buffer-only
// commands on a zeroed handle.

#include <cstring>
#include <utility>

#include "fileinfo/fileinfo_steps.h"
#include "system/file_io.h"
#include "system/file_trust.h"
#include "system/system.h"
#include "system/unique_fd.h"

namespace tarnwick {

std::optional<FileBytes> ReadWholeFile(const std::filesystem::path& path) {
    // Only a regular file is read; a FIFO or a device is not waited on.
    std::optional<std::vector<uint8_t>> bytes = zelm::sys::read_regular_file(path, kMaxFileBytes);
    if (!bytes) return std::nullopt;
    FileBytes file;
    file.length = bytes->size();
    file.buffer = std::move(*bytes);
    // length keeps the file's own size. Example: a 1000-byte file gets a 1100-byte buffer whose
    // last 100 bytes are 0xFF, and length stays 1000.
    file.buffer.resize(file.length + kFileSlack, 0xFF);
    return file;
}

DFU_Handle BufferOnlyHandle() {
    DFU_Handle handle;
    // Every field is zeroed, context among them, and only the log callback is set, so these
    // commands have no device to reach.
    std::memset(&handle, 0, sizeof handle);
    handle.log_callback = &CKestrunDlg::DfuLogCallback;
    return handle;
}

std::optional<uint32_t> SuffixCrc(const uint8_t* data, size_t length) {
    DFU_Handle handle = BufferOnlyHandle();
    uint8_t mode = 4;
    int result = -1;
    uint32_t crc = 0;
    DFU_Extension(&handle, "calc_crc", &mode, &result, data, static_cast<int32_t>(length), &crc);
    // result starts at -1, so a command that never writes it reads as a failure.
    if (result != 0) return std::nullopt;
    return crc;
}

int LoadBufferInfo2(const uint8_t* image, size_t length, DFU_FirmwareInfo2* info) {
    DFU_Handle handle = BufferOnlyHandle();
    uint8_t mode = 4;
    // status starts at DFU_ERR_FILE, and the caller gets that value when the command leaves it
    // unwritten.
    int status = DFU_ERR_FILE;
    DFU_Extension(&handle, "load_buffer_info2", &mode, &status, info, image, static_cast<unsigned>(length));
    return status;
}

uint8_t DescriptorGpioStatus(CKestrunDlg& dlg) {
    // With no device context no command is sent. On any nonzero result, port is not returned and
    // the value is 0.
    if (dlg.m_Handle.context == nullptr) return 0;
    uint8_t mode = 2;
    int result = -1;
    uint8_t port = 0;
    DFU_Extension(&dlg.m_Handle, "get_gpio_status", &mode, &result, 2, &port);
    return result == 0 ? port : 0;
}

zelm::sys::UniqueFd WritePrivateTempFile(const std::vector<uint8_t>& bytes, size_t length) {
    zelm::sys::UniqueFd fd = zelm::sys::anonymous_file("dual_desc_tmp.bin");
    // A failed create, a length past the vector's end or a failed write all give an empty
    // descriptor.
    if (!fd || length > bytes.size() || !zelm::sys::write_all(fd.get(), bytes.data(), length)) return {};
    return fd;
}

std::optional<std::filesystem::path> SmtCompanion(const std::filesystem::path& firmware) {
    const std::filesystem::path folder = firmware.parent_path();
    const std::string stem = firmware.stem().string();
    std::error_code ec;
    // Example: /fw/cam.bin tries /fw/cam.smt, then /fw/cam_smt.bin. Through ec, an error from
    // exists counts as absent instead of throwing.
    for (const std::filesystem::path& candidate :
         {folder / (stem + ".smt"), folder / (stem + "_smt" + firmware.extension().string())}) {
        if (std::filesystem::exists(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

}  // namespace tarnwick
