#include "symbols/symbol_file.h"

#include <cstdio>
#include <memory>
#include <string>

#include "core/log.h"
#include "symbols/lz4_frame.h"
#include "symbols/sadr_file.h"
#include "system/deleters.h"
#include "system/file_trust.h"
#include "system/unique_fd.h"
#include "zelm_dfu.h"

namespace {

using zelm::sys::FilePtr;

// An unnamed file (zelm::sys::anonymous_file) open for reading and writing:
// no other process can reach it, and nothing of it stays.
class TempFile {
public:
    bool create() {
        zelm::sys::UniqueFd fd = zelm::sys::anonymous_file("qvit");
        if (!fd) return false;
        file_.reset(::fdopen(fd.get(), "w+b"));
        if (!file_) return false;
        fd.release();  // the stream owns it now
        return true;
    }
    FILE* get() const { return file_.get(); }

private:
    FilePtr file_;
};

}  // namespace

int qvit_unpack_symbol_file(const char* input_path, const char* output_path) {
    if (!input_path || !output_path) return DFU_ERR_FILE;
    TempFile raw;
    if (!raw.create()) return DFU_ERR_FILE;
    {
        FilePtr input = zelm::sys::open_regular_stream(input_path);
        if (!input) return DFU_ERR_FILE;
        if (qvit_unpack_sadr_stream(input.get(), raw.get()) != SADR_DONE) return DFU_ERR_FILE;
    }
    if (std::fflush(raw.get()) != 0) return DFU_ERR_FILE;
    std::rewind(raw.get());

    FilePtr output = zelm::sys::open_stream_for_writing(output_path);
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
