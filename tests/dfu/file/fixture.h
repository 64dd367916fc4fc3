// Shared helpers of the firmware-file tests: log capture, a private temp
// folder, a bit-by-bit reference CRC and DFU image building.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/log.h"

namespace dfu_test {

using Bytes = std::vector<uint8_t>;

// Log lines of the library-wide sink, without prefix and line end.
inline std::vector<std::string>& log_lines() {
    static std::vector<std::string> lines;
    return lines;
}
inline void capture_line(const char* line) {
    std::string text(line);
    if (auto end = text.find("] "); text.rfind('[', 0) == 0 && end != std::string::npos)
        text.erase(0, end + 2);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    log_lines().push_back(text);
}

// Each test gets a fresh temp folder and a capturing library-wide sink.
class DfuFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_lines().clear();
        dfu_set_debug_flag_path("/nonexistent/zelm_dfu_dbg");
        dfu_set_global_log_sink(capture_line);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = std::filesystem::temp_directory_path() /
               ("zelm_dfu_file_" + std::to_string(::getpid()) + "_" + info->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override {
        dfu_set_global_log_sink(nullptr);
        std::filesystem::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::filesystem::path dir_;
};

inline void write_file(const std::string& path, const Bytes& data) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}
inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Bit by bit, register from 0xFFFFFFFF, no final inversion.
inline uint32_t reference_crc(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

struct SuffixSpec {
    uint16_t vendor = 0x4A21, product = 0x0B20, device = 0x0102, dfu = 0x0100;
    uint8_t length = 16;
    bool signature = true;
    bool good_crc = true;
};

// payload followed by a 16-byte suffix as spec describes it.
inline Bytes with_suffix(Bytes data, const SuffixSpec& spec = {}) {
    auto put16 = [&](uint16_t v) {
        data.push_back(uint8_t(v));
        data.push_back(uint8_t(v >> 8));
    };
    put16(spec.device);
    put16(spec.product);
    put16(spec.vendor);
    put16(spec.dfu);
    if (spec.signature) {
        data.insert(data.end(), {'U', 'F', 'D'});
    } else {
        data.insert(data.end(), {'X', 'F', 'D'});
    }
    data.push_back(spec.length);
    uint32_t crc = reference_crc(data.data(), data.size());
    if (!spec.good_crc) crc ^= 1;
    for (int i = 0; i < 4; ++i) data.push_back(uint8_t(crc >> (8 * i)));
    return data;
}

inline Bytes pattern(size_t n, uint8_t seed = 1) {
    Bytes b(n);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = uint8_t(x >> 16);
    }
    return b;
}

}  // namespace dfu_test
