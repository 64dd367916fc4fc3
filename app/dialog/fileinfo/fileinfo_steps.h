// Steps of the firmware file information that its files share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "dialog/kestrun_dlg.h"
#include "fileinfo/descriptor_signature.h"
#include "system/unique_fd.h"

namespace tarnwick {

// The library's largest firmware file; a larger file is not read.
inline constexpr uint64_t kMaxFileBytes = 16u * 1024 * 1024;
// Bytes of 0xFF after a file's bytes in its buffer.
inline constexpr size_t kFileSlack = 100;

// A file read whole: `length` bytes followed by kFileSlack bytes of 0xFF.
// nullopt when it cannot be read or is larger than kMaxFileBytes.
struct FileBytes {
    std::vector<uint8_t> buffer;
    size_t length = 0;
};
std::optional<FileBytes> ReadWholeFile(const std::filesystem::path& path);

// A zeroed handle for the library's buffer-only commands (no device is
// touched), logging through the dialog's log callback.
DFU_Handle BufferOnlyHandle();

// The suffix CRC of the first length bytes ("calc_crc"); nullopt when the
// library gave none.
std::optional<uint32_t> SuffixCrc(const uint8_t* data, size_t length);

// "load_buffer_info2" on a zeroed handle: the status (3 when the command
// did not run) and the record.
int LoadBufferInfo2(const uint8_t* image, size_t length, DFU_FirmwareInfo2* info);

// The port byte of the descriptor-select GPIO (2) of the open device; 0
// when no device is open or it does not answer.
uint8_t DescriptorGpioStatus(CKestrunDlg& dlg);

// Writes the first `length` bytes to a new unnamed temporary file
// (zelm::sys::anonymous_file); its descriptor, or an empty one when it
// cannot be written.
zelm::sys::UniqueFd WritePrivateTempFile(const std::vector<uint8_t>& bytes, size_t length);

// The companion .smt file of a firmware file: "<name>.smt", else
// "<name>_smt<extension>", beside it; nullopt when neither exists.
std::optional<std::filesystem::path> SmtCompanion(const std::filesystem::path& firmware);

// Writes "______" into the file identity controls (VID, PID, BCD, SUB and
// CRC).
void ShowNoFileIdentity(CKestrunDlg& dlg);
// Writes the file identity into its controls.
void ShowFileIdentity(CKestrunDlg& dlg);

}  // namespace tarnwick
