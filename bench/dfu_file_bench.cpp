// Loading a 16 MiB firmware file with dfu_load_file (read, suffix check and
// CRC over all but the last four bytes) against zlib's crc32 over the same
// bytes already in memory. Prints both figures and the ratio.
#include <stdlib.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "file/dfu_file.h"
#include "system/system.h"

namespace {

constexpr size_t kBytes = 16u << 20;
constexpr uint64_t kMinMeasureMs = 400;
constexpr double kTarget = 1.5;

// Random payload with a valid 16-byte suffix; its CRC comes from zlib.
std::vector<uint8_t> make_firmware() {
    std::vector<uint8_t> data = xorshift_bytes(kBytes);
    uint8_t* s = data.data() + kBytes - 16;
    const uint8_t head[12] = {0x01, 0x00, 0x20, 0x0B, 0x21, 0x4A, 0x00, 0x01, 'U', 'F', 'D', 16};
    std::memcpy(s, head, sizeof head);
    uint32_t crc = ~uint32_t(crc32(0, data.data(), uInt(kBytes - 4)));
    for (int i = 0; i < 4; ++i) s[12 + i] = uint8_t(crc >> (8 * i));
    return data;
}

// Milliseconds per pass of op, repeated for at least kMinMeasureMs after a
// warm-up pass.
double measure(const std::function<void()>& op) {
    const TimedRuns t = run_timed(op, kMinMeasureMs);
    return double(t.elapsed_ms) / t.runs;
}

}  // namespace

int main() {
    std::string dir = (zelm::sys::temp_dir() / "dfu_file_bench_XXXXXX").string();
    if (!::mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = dir + "/firmware.bin";
    std::vector<uint8_t> data = make_firmware();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }

    DfuFile file;
    file.name = path;
    int result = 0;
    double ours = measure([&] { result = dfu_load_file(&file, DFU_SUFFIX_NEEDED); });
    uLong reference = 0;
    double zlib = measure([&] { reference = crc32(0, data.data(), uInt(kBytes - 4)); });
    std::filesystem::remove_all(dir);

    if (result != 0 || file.dwCRC != ~uint32_t(reference) || file.image != data) {
        std::fprintf(stderr, "mismatch: result %d, CRC %08X, zlib %08lX\n", result, file.dwCRC, reference);
        return 1;
    }
    auto mib_s = [](double ms) { return ms > 0 ? (kBytes / 1048576.0) / (ms / 1000.0) : 0.0; };
    double ratio = zlib > 0 ? ours / zlib : 0;
    std::printf("16 MiB firmware file, CRC %08X\n", file.dwCRC);
    std::printf("  dfu_load_file (read + suffix + CRC): %8.2f ms  %8.0f MiB/s\n", ours, mib_s(ours));
    std::printf("  zlib crc32 (same bytes, in memory):  %8.2f ms  %8.0f MiB/s\n", zlib, mib_s(zlib));
    std::printf("  ratio dfu_load_file / zlib crc32:    %8.2fx (target within %.1fx: %s)\n", ratio, kTarget,
                ratio <= kTarget ? "met" : "missed");
    return 0;
}
