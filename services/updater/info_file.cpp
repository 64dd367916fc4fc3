/*
 * Stores the update-information file enciphered with the shared key in CBC mode. EncryptInfoFile
 * enciphers a prepared whole-block buffer and writes it out. DecryptInfoFile reads a bounded
 * regular file, zero-pads it to whole blocks, deciphers it and writes it with CR LF line ends.
 * Both write through WriteWholeFile, which removes a partly written file. FindEncryptMarker looks
 * for the layout's marker near the start of a buffer.
 */
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "rijndael.h"
#include "system/file_io.h"
#include "system/file_trust.h"
#include "system/unique_fd.h"
#include "updater_internal.h"

namespace {

constexpr std::string_view kMarkerStart = "enCr";
constexpr size_t kMarkerWindow = 256;
// An update-information file is a few lines of text.
constexpr size_t kMaxInfoFile = 1 << 20;

}  // namespace

bool WriteWholeFile(const std::filesystem::path& file, std::span<const uint8_t> bytes, unsigned mode) {
    // O_NOFOLLOW makes the open fail when the last path part is a symbolic link. O_TRUNC cuts an
    // existing file, and `mode` applies only when the file is created.
    zelm::sys::UniqueFd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return false;
    bool ok = zelm::sys::write_all(fd.get(), bytes);
    // A failed close also counts as a failed write.
    if (!fd.reset()) ok = false;
    if (!ok) ::unlink(file.c_str());
    return ok;
}

int FindEncryptMarker(std::span<const uint8_t> bytes) {
    // Only the first 256 bytes are searched. In a 300-byte buffer the last start tried is 252; a
    // buffer shorter than 4 bytes gives -1.
    const size_t window = std::min(bytes.size(), kMarkerWindow);
    if (window < kMarkerStart.size()) return -1;
    for (size_t i = 0; i + kMarkerStart.size() <= window; ++i)
        if (std::memcmp(bytes.data() + i, kMarkerStart.data(), kMarkerStart.size()) == 0)
            return static_cast<int>(i);
    return -1;
}

bool EncryptInfoFile(std::span<const uint8_t> buffer, size_t length, const std::filesystem::path& output) {
    // For example, 48 bytes are three blocks, while 50 bytes, or a length past the buffer, give
    // false before anything is written.
    if (length % CRijndael::kBlockSize != 0 || length > buffer.size()) return false;
    std::vector<uint8_t> out(length);
    CRijndael cipher;
    if (!cipher.ExpandKey(kSharedCipherKey) ||
        !cipher.EncryptCbc(buffer.first(length), out, length / CRijndael::kBlockSize))
        return false;
    return WriteWholeFile(output, out);
}

bool DecryptInfoFile(const std::filesystem::path& input, const std::filesystem::path& output) {
    auto read = zelm::sys::read_regular_file(input, kMaxInfoFile);
    if (!read) return false;
    std::vector<uint8_t> data = std::move(*read);
    // Rounds the size up to whole blocks: 37 bytes become 48, with 11 zero bytes added.
    data.resize((data.size() + CRijndael::kBlockSize - 1) / CRijndael::kBlockSize * CRijndael::kBlockSize, 0);
    CRijndael cipher;
    if (!cipher.ExpandDecryptKey(kSharedCipherKey) ||
        !cipher.DecryptCbc(data, data, data.size() / CRijndael::kBlockSize))
        return false;
    // Text mode: every LF is written as CR LF.
    std::vector<uint8_t> text;
    // The reserve leaves room for about one added CR per 16 bytes; more line ends only make the
    // vector grow.
    text.reserve(data.size() + data.size() / 16);
    for (uint8_t b : data) {
        if (b == '\n') text.push_back('\r');
        text.push_back(b);
    }
    return WriteWholeFile(output, text);
}
