/*
 * Test fixture that drives simulated cameras only through the library's public DFU calls. SetUp
 * clears the shared log, makes a private temporary folder and hooks the handle's log callback.
 * attach puts each camera on its own bus port, and attach_and_init also opens the handle on it.
 * The free helpers build firmware images, with or without a DFU suffix, and read back flash,
 * release and the control-request log, so tests can check what an export did.
 */
#include "exports_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>

namespace {

// The library keeps its own process clock: virtual time from its first use,
// so detach waits and retries take no real time.
const bool g_virtual_time = [] {
    // Runs during static initialization, so the variable is set before any test can reach the
    // library; the third argument overwrites an inherited value.
    setenv("ZELM_VIRTUAL_TIME", "1", 1);
    return true;
}();

std::mutex g_mutex;
std::vector<std::string> g_log;

void capture_log(const char* line) {
    std::lock_guard lock(g_mutex);
    g_log.emplace_back(line);
}

// Little-endian: 0x0102 appends 0x02 then 0x01.
void put16(Bytes& b, uint16_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

void ExportsSim::SetUp() {
    ASSERT_TRUE(g_virtual_time);
    {
        std::lock_guard lock(g_mutex);
        g_log.clear();
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "exports-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the string's own buffer, so pattern then names the folder it
    // created.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    handle_.log_callback = capture_log;
}

void ExportsSim::TearDown() {
    if (HasFailure()) {
        std::lock_guard lock(g_mutex);
        for (const auto& line : g_log) std::fprintf(stderr, "  log: %s", line.c_str());
    }
    // The handle is finalized before its folder goes; the error_code overload keeps a failed
    // removal from throwing.
    DFU_Finalize(&handle_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

ExportsSim::Attached ExportsSim::attach(sim::CameraConfig config) {
    auto camera = std::make_shared<sim::Camera>(std::move(config));
    // Each call takes the next port, so the first camera's path is "1-1" and the second's "1-2".
    const uint8_t port = next_port_++;
    sim::UsbDevice& device = bus_.attach(camera, {1, {port}});
    return {*camera, device, "1-" + std::to_string(port)};
}

ExportsSim::Attached ExportsSim::attach_and_init(sim::CameraConfig config) {
    Attached a = attach(std::move(config));
    const int r = DFU_Initialize(&handle_, 0, 0, 0, a.path.c_str());
    if (r != 0) throw std::runtime_error("DFU_Initialize: " + std::to_string(r));
    // Cleared after initialization so request counts in a test cover only what the test does next.
    a.device.clear_log();
    return a;
}

std::filesystem::path ExportsSim::write_file(const std::string& name, const Bytes& bytes) const {
    const std::filesystem::path p = dir_ / name;
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
    return p;
}

bool ExportsSim::logged(const std::string& text) {
    std::lock_guard lock(g_mutex);
    for (const auto& line : g_log)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

sim::CameraConfig runtime_camera() {
    sim::CameraConfig c = sim::CameraConfig::runtime_camera();
    c.dfu.functional.wTransferSize = 4096;
    c.detach_in_dfu_returns_to_runtime = true;
    return c;
}

Bytes firmware_image(uint16_t release, size_t payload, uint8_t seed) {
    Bytes image = {'S', 'I', 'M', 'F'};
    put16(image, release);
    // Pattern byte i is (i * 7 + seed) mod 256: with the default seed 3 the payload begins 3, 10,
    // 17.
    for (size_t i = 0; i < payload; ++i) image.push_back(static_cast<uint8_t>(i * 7 + seed));
    return image;
}

uint32_t dfu_suffix_crc(const uint8_t* data, size_t n) {
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
    return crc;
}

Bytes with_suffix(Bytes image, uint16_t vendor, uint16_t product, uint16_t bcd_device) {
    put16(image, bcd_device);
    put16(image, product);
    put16(image, vendor);
    put16(image, 0x0100);  // bcdDFU
    // Signature and bLength; 6 id bytes, 2 bcdDFU bytes, these 4 and the 4 CRC bytes make the 16.
    image.insert(image.end(), {'U', 'F', 'D', 16});
    // The CRC covers the whole image and the first 12 suffix bytes, and is appended low byte
    // first.
    const uint32_t crc = dfu_suffix_crc(image.data(), image.size());
    for (int i = 0; i < 4; ++i) image.push_back(static_cast<uint8_t>(crc >> (8 * i)));
    return image;
}

Bytes flash_bytes(sim::Camera& camera, uint32_t offset, uint32_t n) {
    // A read the flash refuses yields an empty vector instead of failing here.
    return camera.with_state([&](sim::CameraState& s) { return s.flash.read(offset, n).value_or(Bytes{}); });
}

uint16_t runtime_release(sim::Camera& camera) {
    return camera.with_state([](sim::CameraState& s) { return s.config.runtime.bcdDevice; });
}

size_t count_requests(const sim::UsbDevice& device, uint8_t type, uint8_t request) {
    return device.log().count(sim::Match::request(type, request));
}

size_t out_bytes(const sim::UsbDevice& device, uint8_t type, uint8_t request) {
    size_t n = 0;
    for (const auto& c : device.log().controls(sim::Match::request(type, request))) n += c.out.size();
    return n;
}
