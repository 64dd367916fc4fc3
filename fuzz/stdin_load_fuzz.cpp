// Firmware read from standard input ("-"): dfu_load_file with its stdin
// reader, fed through a pipe that a writer thread fills in chunks of a size
// the input picks (so reads come back short), and the same bytes loaded
// from a named file.
//
// Input: a control byte (bits 0-2 pick a length the image is padded to at
// its front, around the 64 KiB read chunks and the user code attribute),
// a byte for the writer's chunk size, then the image.
//
// Checks: standard input loads exactly as a named file with an optional
// suffix does (result, image, sizes, ids); a loaded image is the bytes
// written. Once per process: 16 MiB + 1 bytes on standard input are refused
// with an empty image.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "file/dfu_file.h"
#include "fuzz_folder.h"
#include "zelm_dfu.h"

namespace fs = std::filesystem;

namespace {

// Loads "-" while a thread writes `bytes` into a pipe on standard input,
// `chunk` bytes per write.
int load_from_stdin(DfuFile& file, const std::vector<uint8_t>& bytes, size_t chunk) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    const int saved = ::dup(STDIN_FILENO);
    if (saved < 0 || ::dup2(fds[0], STDIN_FILENO) < 0) std::abort();
    ::close(fds[0]);
    std::thread writer([&bytes, chunk, out = fds[1]] {
        size_t done = 0;
        while (done < bytes.size()) {
            const size_t n = std::min(chunk, bytes.size() - done);
            const ssize_t w = ::write(out, bytes.data() + done, n);
            if (w <= 0) break;  // the reader stopped early (a refused size)
            done += static_cast<size_t>(w);
        }
        ::close(out);
    });
    file = DfuFile{};
    file.name = "-";
    const int rc = dfu_load_file(&file, DFU_SUFFIX_NEEDED);  // forced to optional
    // Closing the read end stops a writer that the reader left behind.
    ::dup2(saved, STDIN_FILENO);
    ::close(saved);
    writer.join();
    return rc;
}

bool same(const DfuFile& a, const DfuFile& b) {
    return a.image == b.image && a.total_size == b.total_size && a.prefix_size == b.prefix_size &&
           a.suffix_size == b.suffix_size && a.load_address == b.load_address &&
           a.prefix_type == b.prefix_type && a.dwCRC == b.dwCRC && a.bcdDFU == b.bcdDFU &&
           a.idVendor == b.idVendor && a.idProduct == b.idProduct && a.bcdDevice == b.bcdDevice;
}

void check_oversize() {
    ::signal(SIGPIPE, SIG_IGN);  // the reader stops before the writer is done
    const std::vector<uint8_t> big(static_cast<size_t>(kDfuMaxFileSize) + 1, 0x5A);
    DfuFile file;
    if (load_from_stdin(file, big, 1 << 20) != DFU_ERR_FILE_UNUSABLE || !file.image.empty() ||
        file.total_size != 0)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool oversize_checked = (check_oversize(), true);
    (void)oversize_checked;
    if (size < 2) return 0;
    const fs::path& dir = fuzzfolder::Folder("stdin_load");
    static constexpr size_t kPadTo[] = {0, 0x212C, 65535, 65536, 65537, 131072, 131073, 0};
    const size_t pad_to = kPadTo[data[0] & 7];
    const size_t chunk = (static_cast<size_t>(data[1]) + 1) * 61;
    std::vector<uint8_t> image(data + 2, data + size);
    if (image.size() < pad_to) image.insert(image.begin(), pad_to - image.size(), 0xA5);

    DfuFile from_stdin;
    const int rc = load_from_stdin(from_stdin, image, chunk);

    const fs::path path = dir / "image.dfu";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    DfuFile named;
    named.name = path.string();
    const int rc_named = dfu_load_file(&named, DFU_SUFFIX_OPTIONAL);

    if (rc != rc_named || !same(from_stdin, named)) std::abort();
    if (rc == DFU_OK && from_stdin.image != image) std::abort();
    if (from_stdin.total_size != static_cast<int32_t>(from_stdin.image.size())) std::abort();
    return 0;
}
