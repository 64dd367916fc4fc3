// The firmware-file loaders with arbitrary images. The first byte chooses:
// bits 0-1 the suffix mode, bit 2 rewrite mode, bit 3 a load from a file,
// bit 4 a suffix with a valid signature and CRC over whatever the image
// holds (so its length and id fields are reached), bit 5 an image long
// enough for the user code attribute, whose big-endian value is the next
// four bytes. The rest is the image.
//
// Checks: the record's sizes fit its image; a suffix whose CRC is right is
// accepted exactly when its length lies in 16..size, with the ids it holds;
// a file whose user code attribute is 0 loads without a log line unless its
// suffix has a valid CRC; a loaded record stored again loads back with a valid
// suffix, the same ids and the same payload.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "file/dfu_crc.h"
#include "file/dfu_file.h"
#include "file/dfu_suffix.h"

namespace {

constexpr size_t kUserCodeAttribute = 0x2128;
int g_log_lines = 0;
std::string g_last_line;

void count_line(const char* line) {
    ++g_log_lines;
    g_last_line = line;
}

void check(const DfuFile& f) {
    bool sound = f.prefix_size >= 0 && f.suffix_size >= 0 && dfu_payload_size(f) >= 0 &&
                 f.image.size() >= static_cast<size_t>(f.total_size);
    if (!sound) std::abort();
}

uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Gives the image a suffix signature and the CRC of everything before it.
void fix_suffix(std::vector<uint8_t>& image) {
    if (image.size() < kDfuSuffixLength) return;
    uint8_t* s = image.data() + image.size() - kDfuSuffixLength;
    std::memcpy(s + dfu_suffix::kSignature, "UFD", 3);
    const uint32_t crc = dfu_crc32(kDfuCrcInit, image.data(), image.size() - 4);
    for (int i = 0; i < 4; ++i) s[dfu_suffix::kCrc + i] = static_cast<uint8_t>(crc >> (8 * i));
}

// A memfd holding bytes, named by its /proc path; -1 when none can be made.
int memfd_with(const uint8_t* data, size_t size, std::string& name) {
    const int fd = ::memfd_create("firmware", MFD_CLOEXEC);
    if (fd < 0) return -1;
    if (::write(fd, data, size) != static_cast<ssize_t>(size)) {
        ::close(fd);
        return -1;
    }
    name = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

// Stores a loaded record and loads it back: a valid suffix, the same ids and
// the same payload.
void round_trip(const DfuFile& f) {
    const int fd = ::memfd_create("stored", MFD_CLOEXEC);
    if (fd < 0) return;
    DfuFile out = f;
    out.name = "/proc/self/fd/" + std::to_string(fd);
    if (dfu_store_file(&out) != 0) std::abort();
    DfuFile back;
    back.name = out.name;
    if (dfu_load_file(&back, DFU_SUFFIX_NEEDED) != 0) std::abort();
    const size_t payload = static_cast<size_t>(dfu_payload_size(f));
    if (back.suffix_size != kDfuSuffixLength ||
        back.total_size != static_cast<int32_t>(payload) + kDfuSuffixLength || back.idVendor != f.idVendor ||
        back.idProduct != f.idProduct || back.bcdDevice != f.bcdDevice || back.bcdDFU != f.bcdDFU ||
        std::memcmp(back.image.data(), dfu_payload(f), payload) != 0)
        std::abort();
    ::close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    dfu_set_global_log_sink(count_line);
    dfu_set_debug_flag_path("/nonexistent/zelm_dfu_file_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint8_t control = data[0];
    ++data;
    --size;
    const int mode = (control & 3) % 3;
    const bool rewrite = control & 4;

    std::vector<uint8_t> image(data, data + size);
    uint32_t attribute = 1;
    const bool with_attribute = (control & 0x20) && size >= 4;
    if (with_attribute) {
        attribute = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
        image.erase(image.begin(), image.begin() + 4);
        // The image's own bytes stay at its end, where the suffix is.
        const size_t body = image.size();
        image.insert(image.begin(),
                     std::max<size_t>(kUserCodeAttribute + 4 + kDfuSuffixLength, body) - body + 64, 0);
        for (int i = 0; i < 4; ++i)
            image[kUserCodeAttribute + i] = static_cast<uint8_t>(attribute >> (24 - 8 * i));
    }
    const bool fixed = (control & 0x10) && image.size() >= kDfuSuffixLength;
    if (fixed) fix_suffix(image);

    DfuFile f;
    const int r =
        dfu_load_buffer(&f, image.data(), static_cast<uint32_t>(image.size()), mode, nullptr, rewrite);
    check(f);
    if (fixed && !rewrite) {
        const uint8_t* s = image.data() + image.size() - kDfuSuffixLength;
        const int length = s[dfu_suffix::kLength];
        const bool valid = length >= kDfuSuffixLength && static_cast<size_t>(length) <= image.size();
        if ((r == 0) != valid || f.idVendor != le16(s + dfu_suffix::kIdVendor) ||
            f.idProduct != le16(s + dfu_suffix::kIdProduct) ||
            f.bcdDevice != le16(s + dfu_suffix::kBcdDevice))
            std::abort();
        if (valid && (f.suffix_size != length || f.bcdDFU != le16(s + dfu_suffix::kBcdDFU))) std::abort();
    }
    if (r == 0 && !rewrite) {
        round_trip(f);
    } else {
        f.name = "/dev/null";
        dfu_store_file(&f);
    }

    if (control & 8) {
        std::string name;
        const int fd = memfd_with(image.data(), image.size(), name);
        if (fd >= 0) {
            DfuFile g;
            g.name = name;
            g_log_lines = 0;
            const int rf = dfu_load_file(&g, mode);
            check(g);
            // Attribute 0: no suffix wanted, so only a valid one is logged.
            if (with_attribute && attribute == 0 && rf != 0 && g_log_lines != 0 &&
                (g_log_lines != 1 || g_last_line.find("DFU suffix length") == std::string::npos))
                std::abort();
            if (with_attribute && attribute == 0 && rf == 0 && g_log_lines != 1) std::abort();
            ::close(fd);
        }
    }
    return 0;
}
