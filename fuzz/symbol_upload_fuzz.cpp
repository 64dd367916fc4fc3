// The extension commands of the device's symbol file ("get_dfu_sym_buffer",
// "get_dfu_sym_file", "get_dfu_sym_list", "search_variable_addr") with a
// camera whose upload answers come from the fuzz input (usb_script_link.cpp).
//
// Input: a byte picking the command (bits 0-1: buffer, file at a given path,
// file at a path of the library's, search) and whether the camera announces
// symbols (not when bits 2 and 3 are both set), a byte picking the name
// searched for, the expected upload size (little-endian u16), then the
// device's answers.
//
// Checks: the result is one the command documents or an error the device
// gave; a text is exactly the unpacked container of the bytes the device
// sent (read back here through a file of its own), NUL-terminated with its
// length; the file commands write that same text; the symbol list counts
// its nodes, and a search finds the first node of the name or leaves the
// outputs alone, the same again without the device once the list is built;
// no temporary file is left behind.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/context.h"
#include "core/results.h"
#include "extension/extension.h"
#include "fuzz_folder.h"
#include "symbols/qvit_paths.h"
#include "symbols/sym_list.h"
#include "symbols/symbol_file.h"
#include "system/system.h"
#include "usb/dfu_requests.h"
#include "usb_script.h"
#include "vendor/vendor_transport.h"

namespace fs = std::filesystem;

namespace {

void on_progress(uint32_t, const char*, int64_t done, int64_t total) {
    if (total < 1 || done < 0 || done > total) std::abort();
}

struct World {
    fs::path folder;
    DFU_Context ctx;
    DFU_Handle handle{};
};

World& world() {
    static World* w = [] {
        static World made;
        made.folder = fuzzfolder::Folder("symbol_upload");
        made.ctx.progress_callback = on_progress;
        made.handle.context = &made.ctx;
        zelm::sys::set_clock(std::make_shared<zelm::sys::ManualClock>());
        return &made;
    }();
    return *w;
}

// Starts the device's answers over and hands the context its open camera.
void rewind(const uint8_t* data, size_t size) {
    usbfuzz::Script& s = usbfuzz::script();
    s = usbfuzz::Script{};
    s.data = data;
    s.size = size;
    World& w = world();
    if (w.ctx.interfaces.empty()) w.ctx.interfaces.emplace_back();
    w.ctx.interfaces.front().dev_handle.reset(static_cast<libusb_device_handle*>(usbfuzz::fake_handle()));
}

bool is_error(int r) {
    const auto& errors = usbfuzz::script().errors;
    return std::find(errors.begin(), errors.end(), r) != errors.end();
}

// A result of the buffer and file commands.
void check_result(int r, bool supported) {
    if (!supported) {
        if (r != DFU_ERR_ARGUMENT) std::abort();
        return;
    }
    if (r == DFU_OK || r == DFU_ERR_FILE || r == DFU_ERR_USB || r == DFU_ERR_OUTPUT_FILE ||
        r == kDfuErrNoTempPath || r == LIBUSB_ERROR_IO || r == LIBUSB_ERROR_OVERFLOW || is_error(r))
        return;
    std::abort();
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The text the device's answers make, read here: the upload's bytes as sent,
// unpacked. Empty optional when they make none (nothing sent, or no
// container).
struct Reading {
    bool sent = false;
    std::optional<std::string> text;
};

Reading reading() {
    Reading out;
    std::string bytes;
    for (const usbfuzz::Request& q : usbfuzz::script().requests)
        if (q.type == 0xA1 && q.request == DFU_UPLOAD && q.result > 0)
            bytes.append(q.answer.begin(), q.answer.begin() + q.result);
    out.sent = !bytes.empty();
    const fs::path raw = world().folder / "raw", text = world().folder / "text";
    std::ofstream(raw, std::ios::binary | std::ios::trunc) << bytes;
    if (qvit_unpack_symbol_file(raw.c_str(), text.c_str()) == 1) out.text = read_file(text);
    fs::remove(raw);
    fs::remove(text);
    return out;
}

void check_no_temp_files() {
    std::error_code ec;
    if (!fs::is_empty(world().folder / "temp", ec) || ec) std::abort();
}

// The buffer command; the text it gave when it gave one.
std::optional<std::string> run_buffer(bool supported) {
    int result = 7;
    char* text = reinterpret_cast<char*>(&result);
    uint32_t length = 99;
    const int call = dfu_extension_call(&world().handle, "get_dfu_sym_buffer", &result, &text, &length);
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    check_result(result, supported);
    if (call != kExtensionDefaultResult) std::abort();
    check_no_temp_files();
    if (result != DFU_OK) {
        if (text || length) std::abort();
        return std::nullopt;
    }
    const Reading r = reading();
    if (!r.sent) {
        if (text || length) std::abort();
        return std::nullopt;
    }
    if (!text || !r.text || length != r.text->size() || text[length] != '\0' ||
        std::memcmp(text, r.text->data(), length) != 0)
        std::abort();
    return std::string(text, length);
}

void run_file(bool supported, bool given, const std::optional<std::string>& buffer_text, const uint8_t* data,
              size_t size) {
    rewind(data, size);
    const fs::path wanted = world().folder / "symbols.txt";
    fs::remove(wanted);
    wchar_t path[260] = {};
    if (given) {
        const std::string p = wanted.string();
        std::copy(p.begin(), p.end(), path);
    }
    int result = 7;
    dfu_extension_call(&world().handle, "get_dfu_sym_file", &result, path);
    check_result(result, supported);
    const std::string out(path, path + std::wcslen(path));
    if (given && out != wanted.string()) std::abort();  // a given path stays as it was
    if (result != DFU_OK || !buffer_text) {
        // Nothing kept but the caller's own file.
        if (!given && !out.empty()) std::abort();
        check_no_temp_files();
        return;
    }
    const auto text = read_file(out);
    if (!text || *text != *buffer_text) std::abort();
    if (!given) {
        // The library's own folder in the temp folder; the caller removes it.
        fs::remove_all(fs::path(out).parent_path());
    }
    check_no_temp_files();
}

void run_search(uint8_t pick, const uint8_t* data, size_t size) {
    World& w = world();
    w.ctx.sym_list.reset();
    w.ctx.sym_count = 0;
    char name[16];
    if (pick >= 0xF0)
        std::snprintf(name, sizeof name, "FWProtect");
    else
        std::snprintf(name, sizeof name, "sym_%X", pick % 16);
    int result = 7;
    uint32_t address = 0xAAAA5555, size_out = 0x5555AAAA;
    dfu_extension_call(&w.handle, "search_variable_addr", &result, name, &address, &size_out);
    check_no_temp_files();
    if (result != DFU_OK && result != DFU_ERR_FILE && result != DFU_ERR_USB) std::abort();
    if ((result == DFU_ERR_USB) != !w.ctx.sym_list) std::abort();
    if (!w.ctx.sym_list) {
        if (address != 0xAAAA5555 || size_out != 0x5555AAAA) std::abort();
        return;
    }
    int32_t count = 0;
    const SymbolNode* first = nullptr;
    for (const SymbolNode* n = w.ctx.sym_list.get(); n; n = n->next) {
        ++count;
        if (!first && std::strcmp(n->name, name) == 0) first = n;
    }
    if (count != w.ctx.sym_count) std::abort();
    if (first ? result != DFU_OK || address != first->address || size_out != first->size
              : result != DFU_ERR_FILE || address != 0xAAAA5555 || size_out != 0x5555AAAA)
        std::abort();

    // Built once: the same answer again, and the list as it is, without the device.
    rewind(data, size);
    int again = 7;
    uint32_t a2 = 0xAAAA5555, s2 = 0x5555AAAA;
    dfu_extension_call(&w.handle, "search_variable_addr", &again, name, &a2, &s2);
    int listed = -1;
    SymbolNode* head = nullptr;
    dfu_extension_call(&w.handle, "get_dfu_sym_list", &listed, &head);
    if (again != result || a2 != address || s2 != size_out || listed != count ||
        head != w.ctx.sym_list.get() || !usbfuzz::script().requests.empty())
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    World& w = world();
    const uint8_t mode = data[0];
    const bool supported = (mode & 12) != 12;
    w.ctx.expected_size = data[2] | data[3] << 8;
    dfu_qvit_set_capabilities(supported ? QVIT_CAP_SYM : QVIT_CAP_FIFO);
    data += 4;
    size -= 4;
    rewind(data, size);
    switch (mode & 3) {
        case 0:
            run_buffer(supported);
            break;
        case 1:
        case 2: {
            const auto text = run_buffer(supported);
            run_file(supported, (mode & 3) == 1, text, data, size);
            break;
        }
        default:
            run_search(data[-3], data, size);
            break;
    }
    w.ctx.sym_list.reset();
    w.ctx.sym_count = 0;
    return 0;
}
