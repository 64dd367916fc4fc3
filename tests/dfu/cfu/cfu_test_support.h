// Helpers of the CFU tests: payload files, captured output, progress.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "system/hook.h"
#include "system/system.h"

namespace cfu_test {

// A fresh folder, removed with its files at the end of the scope.
class TempDir {
public:
    TempDir();
    const std::filesystem::path& path() const { return folder_.path(); }
    std::filesystem::path write(const std::string& name, const std::vector<uint8_t>& bytes) const;

private:
    zelm::test::TempFolder folder_{"cfu_test"};
};

struct Record {
    uint32_t address;
    uint8_t length;
    uint8_t fill;  // data byte i is fill + i
};

// Payload records of 57 bytes each.
std::vector<uint8_t> payload(const std::vector<Record>& records);
// `count` full records at the addresses 52 * n.
std::vector<Record> full_records(uint32_t count);
// The data the records carry, placed at their addresses relative to the first.
std::vector<uint8_t> image_of(const std::vector<Record>& records);

// Collects the debug output stream for the life of the object.
class CapturedDebugOutput {
public:
    CapturedDebugOutput();
    std::string text() const;

private:
    mutable std::mutex mutex_;
    std::string text_;
    zelm::sys::ScopedHook<&zelm::sys::set_console_sink> sink_;
};

// Progress values received by `record_progress` since the last reset.
void record_progress(int percent);
std::vector<unsigned> progress_values();
void reset_progress();

std::wstring wide(const std::filesystem::path& path);

}  // namespace cfu_test
