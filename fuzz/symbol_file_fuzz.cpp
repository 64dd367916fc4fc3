// The device's symbol file as the library unpacks it from disk:
// qvit_unpack_symbol_file over a file of arbitrary bytes, through its
// private temporary file into a text file.
//
// Input: a control byte (bit 0: the rest is wrapped in a "SADR" container
// of its own length; bit 1: the output path is a folder, which cannot be
// written), then the bytes.
//
// Checks: the file unpacks exactly when the same bytes unpack in memory
// (container, then LZ4 stream), to the same text; the temporary file is
// gone afterwards; nothing is written to standard error (the library does
// not print).
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_folder.h"
#include "symbols/lz4_frame.h"
#include "symbols/sadr_file.h"
#include "symbols/symbol_file.h"
#include "system/system.h"
#include "zelm_dfu.h"

namespace fs = std::filesystem;

namespace {

// What a memory stream holds once closed.
struct MemoryOut {
    char* data = nullptr;
    size_t size = 0;
    FILE* file = open_memstream(&data, &size);
    std::string take() {
        std::fclose(file);
        file = nullptr;
        std::string out(data, size);
        std::free(data);
        data = nullptr;
        return out;
    }
    ~MemoryOut() {
        if (file) std::fclose(file);
        std::free(data);
    }
};

// A stream reading the bytes (which must outlive it); an empty one reads
// /dev/null, as fmemopen refuses a size of 0.
FILE* reading(std::string& bytes) {
    FILE* f = bytes.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes.data(), bytes.size(), "rb");
    if (!f) std::abort();
    return f;
}

// The container and the LZ4 stream unpacked between memory streams.
std::optional<std::string> unpack_in_memory(std::string bytes) {
    FILE* in = reading(bytes);
    MemoryOut raw;
    const int sadr = qvit_unpack_sadr_stream(in, raw.file);
    std::fclose(in);
    std::string payload = raw.take();
    if (sadr != SADR_DONE) return std::nullopt;
    FILE* stream = reading(payload);
    MemoryOut text;
    Lz4Reader reader;
    reader.input = stream;
    reader.output = text.file;
    reader.error_stream = nullptr;
    const int rc = lz4_unpack_frame(&reader);
    std::fclose(stream);
    std::string out = text.take();
    if (rc != DFU_OK) return std::nullopt;
    return out;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Standard error goes to a file of the fuzz folder, checked after each run.
int stderr_capture(const fs::path& dir) {
    static const int fd = [&] {
        const int f = ::open((dir / "stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (f < 0) std::abort();
        return f;
    }();
    return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const fs::path& dir = fuzzfolder::Folder("symbol_file");
    const uint8_t control = data[0];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    if (control & 1) {
        std::string head(16, '\0');
        const std::string length = std::to_string(bytes.size());
        std::memcpy(head.data(), "SADR", 4);
        std::memcpy(head.data() + 4, length.data(), length.size());
        bytes = head + bytes;
    }
    const fs::path input = dir / "in.sadr";
    std::ofstream(input, std::ios::binary | std::ios::trunc) << bytes;
    const bool folder_output = control & 2;
    const fs::path output = folder_output ? dir / "out_folder" : dir / "out.txt";
    fs::remove_all(dir / "out.txt");
    if (folder_output) fs::create_directories(output);

    const std::optional<std::string> expected = unpack_in_memory(bytes);

    const int capture = stderr_capture(dir);
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::ftruncate(capture, 0);
    ::lseek(capture, 0, SEEK_SET);
    ::dup2(capture, STDERR_FILENO);
    const int rc = qvit_unpack_symbol_file(input.c_str(), output.c_str());
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    if (::lseek(capture, 0, SEEK_END) != 0) std::abort();

    if (rc != 1 && rc != DFU_ERR_FILE) std::abort();
    if (folder_output) {
        if (rc != DFU_ERR_FILE) std::abort();
    } else {
        if ((rc == 1) != expected.has_value()) std::abort();
        if (rc == 1 && read_all(output) != *expected) std::abort();
    }
    for (const auto& entry : fs::directory_iterator(zelm::sys::temp_dir()))
        if (entry.path().filename().string().rfind("qvit", 0) == 0) std::abort();
    return 0;
}
