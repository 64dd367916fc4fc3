/*
 * Builds the inputs of the CFU tests and collects what the code under test puts out. TempDir
 * writes byte files into a fresh folder, payload turns Record values into the 57-byte records of a
 * payload file, and full_records and image_of give a standard record set and the image a device
 * should hold after receiving it. CapturedDebugOutput appends every text the console sink receives
 * to a string while it lives. The progress functions keep received percentages in one process-wide
 * vector behind their own mutex, so tests call reset_progress before a run and read
 * progress_values after it.
 */
#include "cfu_test_support.h"

#include <stdlib.h>
#include <fstream>
#include <stdexcept>

namespace cfu_test {

TempDir::TempDir() {
    // An empty path is treated as failed creation; going on would make path() / name a bare
    // relative name, and write would put files in the current directory.
    if (folder_.path().empty()) throw std::runtime_error("mkdtemp failed");
}

std::filesystem::path TempDir::write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    const auto file = path() / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return file;
}

std::vector<uint8_t> payload(const std::vector<Record>& records) {
    std::vector<uint8_t> bytes;
    for (const Record& r : records) {
        // The address goes out little-endian: 0x01020304 becomes 04 03 02 01.
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(r.address >> (8 * i)));
        bytes.push_back(r.length);
        // All 52 data bytes are written whatever the length, so each record is always 57 bytes;
        // fill + i wraps modulo 256.
        for (int i = 0; i < 52; ++i) bytes.push_back(static_cast<uint8_t>(r.fill + i));
    }
    return bytes;
}

std::vector<Record> full_records(uint32_t count) {
    std::vector<Record> records;
    // For count 3 the records are at 0, 52 and 104 with fills 0, 7 and 14, each 52 bytes long.
    for (uint32_t n = 0; n < count; ++n) records.push_back({52 * n, 52, static_cast<uint8_t>(n * 7)});
    return records;
}

std::vector<uint8_t> image_of(const std::vector<Record>& records) {
    std::vector<uint8_t> image;
    for (const Record& r : records) {
        // Positions are relative to the first record; a record with address 104 after one at 0
        // lands at offset 104, and the image only grows.
        const uint32_t at = r.address - records.front().address;
        if (image.size() < at + r.length) image.resize(at + r.length);
        // Only the first length bytes are placed, so padding in a short record never reaches the
        // image.
        for (uint8_t i = 0; i < r.length; ++i) image[at + i] = static_cast<uint8_t>(r.fill + i);
    }
    return image;
}

CapturedDebugOutput::CapturedDebugOutput()
    : sink_([this](std::string_view text) {
          // The mutex lets text() read while the sink may still be appending from another thread.
          std::lock_guard lock(mutex_);
          text_ += text;
      }) {}

std::string CapturedDebugOutput::text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

namespace {
std::mutex progress_mutex;
std::vector<unsigned> progress;
}  // namespace

void record_progress(int percent) {
    std::lock_guard lock(progress_mutex);
    progress.push_back(static_cast<unsigned>(percent));
}

std::vector<unsigned> progress_values() {
    std::lock_guard lock(progress_mutex);
    return progress;
}

void reset_progress() {
    std::lock_guard lock(progress_mutex);
    progress.clear();
}

std::wstring wide(const std::filesystem::path& path) {
    const std::string text = path.string();
    // Each char is widened on its own, which keeps only ASCII paths intact.
    return std::wstring(text.begin(), text.end());
}

}  // namespace cfu_test
