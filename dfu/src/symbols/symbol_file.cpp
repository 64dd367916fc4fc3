#include "symbols/symbol_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/log.h"
#include "symbols/lz4_frame.h"
#include "symbols/sadr_file.h"
#include "system/deleters.h"
#include "system/system.h"
#include "system/unique_fd.h"
#include "zelm_dfu.h"

namespace {

using zelm::sys::FilePtr;

// A file made by mkstemp, open for reading and writing, removed on destruction.
class TempFile {
public:
    // Tries the temp folder, then the current directory.
    bool create() {
        for (const std::filesystem::path& folder : {zelm::sys::temp_dir(), std::filesystem::path(".")}) {
            std::string pattern = (folder / "qvitXXXXXX").string();
            zelm::sys::UniqueFd fd(::mkstemp(pattern.data()));
            if (!fd) continue;
            file_.reset(::fdopen(fd.get(), "w+b"));
            path_ = pattern;
            if (!file_) return false;
            fd.release();  // the stream owns it now
            return true;
        }
        return false;
    }
    ~TempFile() {
        file_.reset();
        if (!path_.empty()) ::unlink(path_.c_str());
    }
    FILE* get() const { return file_.get(); }

private:
    FilePtr file_;
    std::string path_;
};

}  // namespace

int qvit_unpack_symbol_file(const char* input_path, const char* output_path) {
    if (!input_path || !output_path) return DFU_ERR_FILE;
    TempFile raw;
    if (!raw.create()) return DFU_ERR_FILE;
    {
        FilePtr input(std::fopen(input_path, "rb"));
        if (!input) return DFU_ERR_FILE;
        if (qvit_unpack_sadr_stream(input.get(), raw.get()) != SADR_DONE) return DFU_ERR_FILE;
    }
    if (std::fflush(raw.get()) != 0) return DFU_ERR_FILE;
    std::rewind(raw.get());

    FilePtr output(std::fopen(output_path, "w"));
    if (!output) return DFU_ERR_FILE;
    Lz4Reader reader;
    reader.input = raw.get();
    reader.output = output.get();
    reader.error_stream = nullptr;  // the library does not print: the reason goes to its log
    if (lz4_unpack_frame(&reader) != DFU_OK) {
        DFU_LOG(dfu_global_log_sink(), "Cannot unpack the symbol file: %s", reader.error ? reader.error : "");
        return DFU_ERR_FILE;
    }
    if (std::fclose(output.release()) != 0) return DFU_ERR_FILE;
    return 1;
}
