// Extension commands of the device's symbol file: "get_dfu_sym_buffer",
// "get_dfu_sym_file", "get_dfu_sym_list", "search_variable_addr".
//
// The device uploads the symbol file (an LZ4 stream in a "SADR" container)
// in blocks from 0x1000; it is unpacked into a symbol list text. The
// temporary files are unnamed and used through their descriptors; with the
// Shift key held, copies of them are kept in private folders (mkdtemp). A
// text file the command hands out by name lies in such a folder.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "core/results.h"
#include "extension/extension_command.h"
#include "file/dfu_file_io.h"
#include "file/whole_file.h"
#include "symbols/qvit_paths.h"
#include "symbols/sym_list.h"
#include "symbols/symbol_file.h"
#include "symbols/symbol_text.h"
#include "system/deleters.h"
#include "system/file_io.h"
#include "system/file_trust.h"
#include "system/system.h"
#include "system/utf.h"
#include "transfer/dfuload.h"
#include "vendor/vendor_transport.h"

namespace {

constexpr int32_t kSymbolTransferSize = 4096;
constexpr uint32_t kAfterUploadMs = 100;

// A path in a private folder made by qvit_make_temp_path or
// qvit_make_local_path; the file and the folder are removed at the end
// unless kept.
class TempPath {
public:
    TempPath() = default;
    explicit TempPath(std::optional<std::string> path) : path_(std::move(path)) {}
    TempPath(TempPath&& o) noexcept : path_(std::move(o.path_)) { o.path_.reset(); }
    TempPath& operator=(TempPath&& o) noexcept {
        if (this != &o) {
            remove();
            path_ = std::move(o.path_);
            o.path_.reset();
        }
        return *this;
    }
    ~TempPath() { remove(); }

    // The temp folder first, then the current directory.
    static TempPath make(unsigned number, const char* name) {
        TempPath p(qvit_make_temp_path(number, name));
        if (!p) p = TempPath(qvit_make_local_path(number, name));
        return p;
    }

    explicit operator bool() const { return path_.has_value(); }
    const char* c_str() const { return path_->c_str(); }
    const std::string& str() const { return *path_; }
    // Keeps the file and its folder; returns the path.
    std::string keep() {
        std::string p = std::move(*path_);
        path_.reset();
        return p;
    }

private:
    void remove() {
        if (!path_) return;
        std::error_code ec;
        const std::filesystem::path file(*path_);
        std::filesystem::remove(file, ec);
        std::filesystem::remove(file.parent_path(), ec);
        path_.reset();
    }

    std::optional<std::string> path_;
};

// An unnamed temporary file (zelm::sys::anonymous_file) and the path by
// which this process reaches it through its descriptor.
struct UnnamedFile {
    zelm::sys::UniqueFd fd;
    std::string path;

    static UnnamedFile make(const char* label) {
        UnnamedFile f{zelm::sys::anonymous_file(label), {}};
        if (f.fd) f.path = zelm::sys::descriptor_path(f.fd.get()).string();
        return f;
    }
    explicit operator bool() const { return fd.valid(); }
    const char* c_str() const { return path.c_str(); }
};

// A new file at a path in a private folder of the library's own, created
// without following a link; its descriptor.
zelm::sys::UniqueFd create_new(const TempPath& path) {
    return zelm::sys::UniqueFd(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
}

// Keeps a copy of an unnamed file for a look, as a new file at
// qvit_make_temp_path (number, name) (else the local variant).
void keep_copy(const UnnamedFile& file, unsigned number, const char* name) {
    TempPath kept = TempPath::make(number, name);
    if (!kept) return;
    auto bytes = read_whole_file(file.c_str());
    zelm::sys::UniqueFd out = create_new(kept);
    if (bytes && out && zelm::sys::write_all(out.get(), bytes->data(), bytes->size())) kept.keep();
}

// Uploads the symbol container into the file. 0 with *total bytes; else the
// upload's negative result ("Qvit upload error(%d)!" on standard output).
int upload_symbol_file(ExtensionCall& call, int fd, int32_t* total) {
    *total = 0;
    const int r = dfuload_do_upload(call.ctx, call.dif, kSymbolTransferSize, call.ctx->expected_size, total,
                                    DFULOAD_UPLOAD_SADR, fd);
    if (r != 0) {
        std::printf("Qvit upload error(%d)!\n", r);
        std::fflush(stdout);
    }
    return r;
}

void report_no_symbols() {
    std::printf("No SYM buffer!\n");
    std::fflush(stdout);
}

bool symbols_supported() { return (dfu_qvit_capabilities() & QVIT_CAP_SYM) != 0; }

// The first step of the symbol file commands: the result becomes
// DFU_ERR_ARGUMENT (so does the call's without a context). True when the
// command goes on: a context, the output given and symbols supported.
bool symbol_command_may_run(ExtensionCall& call, int* result, const void* output) {
    put_result(result, DFU_ERR_ARGUMENT);
    if (!call.ctx) {
        call.result = DFU_ERR_ARGUMENT;
        return false;
    }
    return output && symbols_supported();
}

struct GetDfuSymBuffer {
    struct Args {
        int* result;
        char** text;
        uint32_t* length;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.text = a.next<char**>();
        r.length = a.next<uint32_t*>();
        return r;
    }
    static void preset(const Args& a) {
        put_result(a.result, kExtensionDefaultResult);
        if (a.text) *a.text = nullptr;
        if (a.length) *a.length = 0;
    }
    static int symbols(ExtensionCall& call, const Args& a) {
        const UnnamedFile raw = UnnamedFile::make("qvit-raw");
        const UnnamedFile text = UnnamedFile::make("symbol.txt");
        if (!raw || !text) return kDfuErrNoTempPath;
        int32_t total = 0;
        if (int r = upload_symbol_file(call, raw.fd.get(), &total); r != 0) return r;
        if (total == 0) {
            report_no_symbols();
            return DFU_OK;
        }
        if (qvit_unpack_symbol_file(raw.c_str(), text.c_str()) != 1) return DFU_ERR_FILE;
        if (zelm::sys::shift_key_held()) keep_copy(raw, 1, nullptr);  // Shift keeps the files for a look
        auto bytes = read_whole_file(text.c_str());
        if (!bytes || bytes->size() >= UINT32_MAX) return DFU_ERR_USB;
        auto* out = static_cast<char*>(std::calloc(bytes->size() + 1, 1));
        if (!out) return DFU_ERR_USB;
        if (!bytes->empty()) std::memcpy(out, bytes->data(), bytes->size());
        *a.text = out;  // the caller frees it with free()
        if (a.length) *a.length = static_cast<uint32_t>(bytes->size());
        if (zelm::sys::shift_key_held()) keep_copy(text, 2, "symbol.txt");
        return DFU_OK;
    }
    static void run(ExtensionCall& call, const Args& a) {
        if (symbol_command_may_run(call, a.result, a.text)) put_result(a.result, symbols(call, a));
    }
};

// The path out: the caller's buffer receives a path the library made (a
// 260-character buffer holds every such path).
void write_back_path(wchar_t* out, const std::string& path) {
    const std::u32string cps = zelm::sys::utf8_decode(path.c_str());
    size_t n = 0;
    for (; n < cps.size() && n + 1 < QVIT_MAX_PATH; ++n) out[n] = static_cast<wchar_t>(cps[n]);
    out[n] = L'\0';
}

struct GetDfuSymFile {
    struct Args {
        int* result;
        wchar_t* path;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.path = a.next<wchar_t*>();
        return r;
    }
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }
    static int symbols(ExtensionCall& call, const Args& a) {
        const std::string wanted = zelm::sys::wide_to_utf8(a.path);
        const UnnamedFile raw = UnnamedFile::make("qvit-raw");
        TempPath made_text;  // a path of the library's own, handed out
        if (wanted.empty()) made_text = TempPath::make(2, nullptr);
        if (!raw || (wanted.empty() && !made_text)) return kDfuErrNoTempPath;
        // The library's own text file is made here, never through a link,
        // and written through its descriptor.
        zelm::sys::UniqueFd made_fd;
        if (made_text) {
            made_fd = create_new(made_text);
            if (!made_fd) return DFU_ERR_OUTPUT_FILE;
        }
        const std::string text = made_fd ? zelm::sys::descriptor_path(made_fd.get()).string() : wanted;

        int32_t total = 0;
        const int r = upload_symbol_file(call, raw.fd.get(), &total);
        zelm::sys::sleep_ms(kAfterUploadMs);
        if (r != 0) return r;
        if (total == 0) {
            report_no_symbols();
            return DFU_OK;
        }
        if (qvit_unpack_symbol_file(raw.c_str(), text.c_str()) != 1) return DFU_ERR_FILE;
        if (zelm::sys::shift_key_held()) keep_copy(raw, 1, nullptr);
        if (made_text) write_back_path(a.path, made_text.keep());
        return DFU_OK;
    }
    static void run(ExtensionCall& call, const Args& a) {
        if (symbol_command_may_run(call, a.result, a.path)) put_result(a.result, symbols(call, a));
    }
};

struct GetDfuSymList {
    struct Args {
        int* count;
        SymbolNode** head;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.count = a.next<int*>();
        r.head = a.next<SymbolNode**>();
        return r;
    }
    static void preset(const Args& a) {
        put_result(a.count, 0);
        if (a.head) *a.head = nullptr;
    }
    static void run(ExtensionCall& call, const Args& a) {
        DFU_Context* ctx = call.ctx;
        if (ctx && ctx->sym_list) {
            if (a.head) *a.head = ctx->sym_list.get();
            put_result(a.count, ctx->sym_count);
            zelm::sys::debug_output("sym_list exist\n");
            return;
        }
        int result = 0;
        char* text = nullptr;
        uint32_t length = 0;
        dfu_extension_call(call.handle, "get_dfu_sym_buffer", &result, &text, &length);
        zelm::sys::FreePtr<char> owned(text);
        put_result(a.count, result);
        if (result != DFU_OK || !ctx) return;

        int32_t count = 0;
        ctx->sym_list = parse_symbol_text(owned.get(), &count);
        ctx->sym_count = count;
        if (a.head) *a.head = ctx->sym_list.get();
        put_result(a.count, count);
    }
};

// Result: DFU_OK found (address and size written); DFU_ERR_ARGUMENT no
// context or name; DFU_ERR_FILE no such symbol; DFU_ERR_USB the symbol list
// could not be built. The outputs keep the
// caller's values unless found.
struct SearchVariableAddr {
    struct Args {
        int* result;
        const char* name;
        uint32_t* address;
        uint32_t* size;
    };
    static Args read(ExtensionArgs& a) {
        Args r{};
        r.result = a.next<int*>();
        r.name = a.next<const char*>();
        r.address = a.next<uint32_t*>();
        r.size = a.next<uint32_t*>();
        return r;
    }
    static void preset(const Args& a) { put_result(a.result, kExtensionDefaultResult); }
    static void run(ExtensionCall& call, const Args& a) {
        DFU_Context* ctx = call.ctx;
        if (!ctx || !a.name) {
            put_result(a.result, DFU_ERR_ARGUMENT);
            return;
        }
        if (!ctx->sym_list) {
            int count = 0;
            SymbolNode* head = nullptr;
            dfu_extension_call(call.handle, "get_dfu_sym_list", &count, &head);
        }
        if (!ctx->sym_list) {
            put_result(a.result, DFU_ERR_USB);
            return;
        }
        const SymbolNode* node = sym_list_find(ctx->sym_list.get(), a.name);
        if (!node) {
            put_result(a.result, DFU_ERR_FILE);
            return;
        }
        if (a.address) *a.address = node->address;
        if (a.size) *a.size = node->size;
        put_result(a.result, DFU_OK);
    }
};

}  // namespace

const ExtensionCommand kExtGetDfuSymBuffer =
    extension_command<GetDfuSymBuffer>("get_dfu_sym_buffer", ExtensionNeeds::Device);
const ExtensionCommand kExtGetDfuSymFile =
    extension_command<GetDfuSymFile>("get_dfu_sym_file", ExtensionNeeds::Device);
const ExtensionCommand kExtGetDfuSymList =
    extension_command<GetDfuSymList>("get_dfu_sym_list", ExtensionNeeds::Data);
const ExtensionCommand kExtSearchVariableAddr =
    extension_command<SearchVariableAddr>("search_variable_addr", ExtensionNeeds::Data);
