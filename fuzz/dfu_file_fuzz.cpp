// The firmware-file loaders with arbitrary images. The first byte chooses the
// suffix mode (bits 0-1), rewrite mode (bit 2) and a load from a file (bit 3);
// the rest is the image. Every loaded record is stored again to /dev/null.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "file/dfu_file.h"

namespace {

void check(const DfuFile& f) {
    bool sound = f.prefix_size >= 0 && f.suffix_size >= 0 && dfu_payload_size(f) >= 0 &&
                 f.image.size() >= static_cast<size_t>(f.total_size);
    if (!sound) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    const int mode = (control & 3) % 3;

    DfuFile f;
    dfu_load_buffer(&f, data, static_cast<uint32_t>(size), mode, nullptr, control & 4);
    check(f);

    if (control & 8) {
        int fd = ::memfd_create("firmware", MFD_CLOEXEC);
        if (fd >= 0) {
            if (::write(fd, data, size) == static_cast<ssize_t>(size)) {
                f.name = "/proc/self/fd/" + std::to_string(fd);
                dfu_load_file(&f, mode);
                check(f);
            }
            ::close(fd);
        }
    }

    f.name = "/dev/null";
    dfu_store_file(&f);
    return 0;
}
