/*
 * Implements the PrepareSim fixture and the firmware-file builders the prepare tests use. SetUp
 * points the handle's log callback and the global DFU log sink at one mutex-guarded vector, which
 * logged and log_lines search or copy; TearDown prints it when the test failed, then finalises the
 * handle and resets the global sink, white list and camera library path. attach gives each
 * simulated camera its own port on bus 1, and attach_and_init opens the handle on that port. The
 * builders assemble plain images, DFU suffixes with their CRC, and DfuSe containers byte by byte,
 * little-endian.
 */
#include "prepare_fixture.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "camera_library.h"
#include "dfu_crc.h"
#include "dfu_file.h"
#include "dfu_suffix.h"
#include "log.h"
#include "white_list.h"

namespace {

// Guards g_log against logging and reading at the same time.
std::mutex g_mutex;
std::vector<std::string> g_log;

void capture_log(const char* line) {
    std::lock_guard lock(g_mutex);
    g_log.emplace_back(line);
}

void put32(std::vector<uint8_t>& b, uint32_t v) {
    // Appends v little-endian: 0x11223344 becomes 44 33 22 11.
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

void PrepareSim::SetUp() {
    {
        std::lock_guard lock(g_mutex);
        g_log.clear();
    }
    handle_.log_callback = capture_log;
    dfu_set_global_log_sink(capture_log);
}

void PrepareSim::TearDown() {
    if (HasFailure()) {
        // No newline is added, so each line prints as it was logged.
        for (const auto& line : log_lines()) std::fprintf(stderr, "  log: %s", line.c_str());
    }
    // The handle is finalised while the capture sink is still set, so anything it logs still
    // reaches g_log; the globals are reset only after.
    DFU_Finalize(&handle_);
    dfu_set_global_log_sink(nullptr);
    dfu_set_white_list(0, nullptr, nullptr);
    dfu_set_camera_library_path(nullptr);
}

PrepareSim::Attached PrepareSim::attach(sim::CameraConfig config) {
    auto camera = std::make_shared<sim::Camera>(std::move(config));
    // Ports start at 1 and grow with each attach, so the first camera's path is "1-1", the second
    // "1-2".
    const uint8_t port = next_port_++;
    sim::UsbDevice& device = bus_.attach(camera, {1, {port}});
    return {*camera, device, "1-" + std::to_string(port)};
}

PrepareSim::Attached PrepareSim::attach_and_init(sim::CameraConfig config) {
    Attached a = attach(std::move(config));
    const int r = DFU_Initialize(&handle_, 0, 0, 0, a.path.c_str());
    if (r != 0) throw std::runtime_error("DFU_Initialize: " + std::to_string(r));
    // Reassigned after DFU_Initialize so the handle logs to the capture whatever the call left in
    // the field.
    handle_.log_callback = capture_log;
    // Clearing the device's request log makes counts taken by the test start after initialisation.
    a.device.clear_log();
    return a;
}

bool PrepareSim::logged(const std::string& text) {
    std::lock_guard lock(g_mutex);
    for (const auto& line : g_log)
        if (line.find(text) != std::string::npos) return true;
    return false;
}

std::vector<std::string> PrepareSim::log_lines() {
    std::lock_guard lock(g_mutex);
    return g_log;
}

const wchar_t* camera_dll_path() {
    // Each char becomes one wchar_t; the statics keep the returned pointer valid for the whole
    // process.
    static const std::string narrow = ZELM_CAMERA_DLL;
    static const std::wstring wide(narrow.begin(), narrow.end());
    return wide.c_str();
}

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
    std::vector<uint8_t> v(n);
    // Wraps modulo 256: with seed 3 the bytes run 3, 10, 17, ..., and i = 37 gives 262, stored as
    // 6.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed);
    return v;
}

std::vector<uint8_t> firmware_image(uint16_t release, size_t payload, uint8_t seed) {
    // A release of 0x0102 is stored as 02 01 after the four magic bytes.
    std::vector<uint8_t> image = {'S', 'I', 'M', 'F', static_cast<uint8_t>(release), static_cast<uint8_t>(release >> 8)};
    const std::vector<uint8_t> body = pattern(payload, seed);
    image.insert(image.end(), body.begin(), body.end());
    return image;
}

std::vector<uint8_t> with_suffix(std::vector<uint8_t> image, uint16_t vendor, uint16_t product, uint16_t bcd_device,
                                 uint16_t bcd_dfu) {
    DfuFile ids;
    ids.idVendor = vendor;
    ids.idProduct = product;
    ids.bcdDevice = bcd_device;
    ids.bcdDFU = bcd_dfu;
    uint8_t head[12];
    // The 12 suffix bytes go in before the CRC, so the CRC covers the image and those bytes; its 4
    // bytes are appended last.
    dfu_build_suffix_head(ids, head);
    image.insert(image.end(), head, head + 12);
    put32(image, dfu_crc32(kDfuCrcInit, image.data(), image.size()));
    return image;
}

std::vector<uint8_t> dfuse_file(uint32_t address, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> element;
    put32(element, address);
    put32(element, static_cast<uint32_t>(data.size()));
    element.insert(element.end(), data.begin(), data.end());

    // The byte after the six-letter signature is the alternate setting, 0; then come a 4-byte
    // value of 1, the 255-byte zero-padded name, the element size and an element count of 1.
    std::vector<uint8_t> target = {'T', 'a', 'r', 'g', 'e', 't', 0};
    put32(target, 1);
    std::vector<uint8_t> name(255, 0);
    std::memcpy(name.data(), "Internal Flash", 14);
    target.insert(target.end(), name.begin(), name.end());
    put32(target, static_cast<uint32_t>(element.size()));
    put32(target, 1);

    std::vector<uint8_t> file = {'D', 'f', 'u', 'S', 'e', 1};
    // The size counts the 11-byte prefix (signature 5, version 1, size 4, target count 1) plus
    // target and element: for 16 data bytes, 11 + 274 + 24 = 309.
    put32(file, static_cast<uint32_t>(11 + target.size() + element.size()));
    file.push_back(1);
    file.insert(file.end(), target.begin(), target.end());
    file.insert(file.end(), element.begin(), element.end());
    return file;
}

void load_into_context(DFU_Handle& handle, const std::vector<uint8_t>& file) {
    // ASSERT_* here returns from this helper only; the calling test goes on after a failure unless
    // it checks HasFatalFailure.
    DFU_Context* ctx = handle.context;  // packed field: read by value
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(dfu_load_buffer(&ctx->file, file.data(), static_cast<uint32_t>(file.size()), DFU_SUFFIX_NEEDED, ctx,
                              false),
              0);
}

// Counts matching requests over the whole device log, which attach_and_init clears after
// initialising.
size_t count_requests(const sim::UsbDevice& device, uint8_t type, uint8_t request) {
    return device.log().count(sim::Match::request(type, request));
}
